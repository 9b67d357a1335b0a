// What the HEIF decoder reads from the container itself, before libheif
// does: the brand that recognises the file, and the sizes of the coded
// pictures. libheif 1.15 checks the sizes the container declares, but the
// codecs allocate by the sizes in their own headers (an HEVC sequence
// parameter set, an AV1 sequence header), which may say anything; these are
// read here from the codec configuration boxes, with bounds, to be checked
// before any decode.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vimg::detail {

enum class HeifBrand { None, Hevc, Av1, Other };

// The family of the first HEIF or AVIF brand of the leading 'ftyp' box
// (major brand first, then the compatible ones); None when the content does
// not start with such a box or names no such brand.
HeifBrand HeifBrandOf(std::span<const std::uint8_t> b);

struct CodedSize {
  std::uint32_t width = 0, height = 0;
};

struct CodedSizes {
  bool ok = true;                // false when a configuration box is damaged
  std::vector<CodedSize> sizes;  // one per parameter set, sequence header or canvas found
};

// The coded sizes stated by the 'hvcC' and 'av1C' boxes under
// meta/iprp/ipco, by the parameter sets and sequence headers in the data
// of the 'hvc1' and 'av01' items, and the canvases of 'grid' and 'iovl'
// items. Configuration boxes that do not fit
// their parent, or a parameter set in them that cannot be read, make it
// not ok; the items' data is read as far as it can be.
CodedSizes ReadCodedSizes(std::span<const std::uint8_t> b);

}  // namespace vimg::detail
