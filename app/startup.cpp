#include <cstdlib>
#include <string_view>

#include "app/command_line.h"
#include "common/config.h"
#include "app/metrics.h"
#include "common/numbers.h"
#include "app/shell.h"
#include "common/state.h"
#include "assets/assets.h"
#include "common/room.h"
#include "platform/desktop/desktop.h"
#include "platform/draw/draw.h"
#include "platform/image/slots/slots.h"
#include "platform/sound/sound.h"

namespace vad {

bool StartUp(bool pictureComing) {
  ClearProgramState();

  // The toolkit is brought up by the caller (it needs the command line);
  // the image library recognises every format by content without
  // registration, so nothing else comes up here.

  g.taskbarHeight = MeasureTaskbar();
  MeasureDesktop();
  g.versionSuffix = kVersionSuffix;

  g.limits = ComputeSizeLimits(g.desktopWidth, g.usableDesktopHeight, g.taskbarHeight, desktop::MenuBarHeight());

  draw::LoadButtonFont();
  g.quit = 0;

  if (sound::InitSound()) {
    g.soundAvailable = 1;
    sound::CatchSound(kChimeSound, assets::ChimeWav());
  } else {
    g.soundAvailable = 0;
  }

  vimg::slots::LoadIcon(kSlotHelpIcon, assets::HelpIcon());
  vimg::slots::LoadIcon(kSlotDonateIcon, assets::DonateIcon());
  vimg::slots::LoadIcon(kSlotToolIcon, assets::ToolIcon());

  OpenMainWindow(!pictureComing);
  // Known now, so that a preview made while a photo decodes already fits.
  MeasureRoom();
  return gui::NativeWindow(kMainWindow) != nullptr;
}

int RunProgram(const std::vector<std::string>& files) {
  if (const char* v = std::getenv("VADRELLE_EXIT_AFTER_SHOW")) SetExitAfterFirstPicture(std::string_view(v) == "1");
  if (!StartUp(!files.empty())) {
    // Without a window there is nothing to show and no way to quit.
    sound::FreeSounds();
    draw::FreeButtonFont();
    vimg::slots::ReleaseAll();
    return 1;
  }
  if (!files.empty()) gui::PostEvent(gui::Event::FileDrop(kMainWindow, JoinDroppedFiles(files)));
  RunEventLoop();
  return ShutDown();
}

}  // namespace vad
