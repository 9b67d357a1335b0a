// The metadata path on arbitrary bytes: the EXIF reader and editors and the
// ICC header test and reassembly. Besides not crashing, what the editors
// return must be a block the reader accepts with orientation 1, and a
// profile must survive its JPEG chunking whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/exif_from_tiff.h"
#include "platform/image/metadata/icc.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkEditedBlock(const std::vector<std::uint8_t>& out, std::size_t inputSize) {
  if (out.empty()) return;
  check(out.size() <= std::max(inputSize, vimg::kMaxExifBytes));
  const int o = vimg::ExifOrientation(out);
  check(o == 0 || o == 1);
  // An edited block is itself a sound source for a further crop.
  check(!vimg::ExifForCrop(out, 3, 3).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const int o = vimg::ExifOrientation(bytes);
  check(o >= 0 && o <= 8);
  const int w = 1 + static_cast<int>(size % 32767), h = 1 + static_cast<int>((size * 7) % 32767);
  checkEditedBlock(vimg::ExifForCrop(bytes, w, h), size);
  const auto fromTiff = vimg::ExifFromTiff(bytes, w, h);
  checkEditedBlock(fromTiff, size);
  if (!fromTiff.empty()) check(vimg::ExifOrientation(fromTiff) == 1);

  if (vimg::IccIsRgb(bytes)) {
    const auto chunks = vimg::IccToJpegApp2(bytes);
    std::vector<std::span<const std::uint8_t>> views(chunks.begin(), chunks.end());
    const auto back = vimg::IccFromJpegApp2(views);
    check(back.size() == size && std::equal(back.begin(), back.end(), data));
  }
  // The input as a JPEG's APP2 payloads, separated by the bytes FF E2.
  std::vector<std::span<const std::uint8_t>> payloads;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xE2) {
      payloads.push_back(bytes.subspan(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  payloads.push_back(bytes.subspan(std::min(start, size)));
  const auto profile = vimg::IccFromJpegApp2(payloads);
  check(profile.size() <= vimg::kMaxIccBytes);
  return 0;
}
