#include "assets/assets.h"

namespace assets {
namespace {

// The .inc files are made at build time from the committed files beside this
// one (embed.cmake).
constexpr std::uint8_t kChimeWav[] = {
#include "chime_wav.inc"
};
constexpr std::uint8_t kHelpIcon[] = {
#include "help_ico.inc"
};
constexpr std::uint8_t kDonateIcon[] = {
#include "donate_ico.inc"
};
constexpr std::uint8_t kToolIcon[] = {
#include "tool_ico.inc"
};
constexpr std::uint8_t kAppIcon[] = {
#include "vadrelle_ico.inc"
};

}  // namespace

std::span<const std::uint8_t> ChimeWav() { return kChimeWav; }
std::span<const std::uint8_t> HelpIcon() { return kHelpIcon; }
std::span<const std::uint8_t> DonateIcon() { return kDonateIcon; }
std::span<const std::uint8_t> ToolIcon() { return kToolIcon; }
std::span<const std::uint8_t> AppIcon() { return kAppIcon; }

}  // namespace assets
