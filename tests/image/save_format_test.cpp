// The rule that picks the writer from the chosen name, shared by the save
// button and vadrelle-crop.
#include "platform/image/write/save_format.h"

#include <gtest/gtest.h>

namespace {

TEST(SaveFormat, PngOnlyForAPngExtensionInAnyCase) {
  struct Case {
    const char* name;
    const char* path;
    bool png;
  };
  const Case cases[] = {
      {"lower-case extension", "/tmp/crop.png", true},
      {"upper-case extension", "C:\\Photos\\CROP.PNG", true},
      {"mixed case", "crop.PnG", true},
      {"JPEG extension", "/tmp/crop.jpg", false},
      {"no extension", "/tmp/crop", false},
      {"dot only in a folder name", "/tmp/shots.png/crop", false},
      {"dot only in a Windows folder name", "C:\\shots.png\\crop", false},
      {"png before another extension", "crop.png.jpg", false},
      {"empty extension", "crop.", false},
      {"png without a dot", "/tmp/png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vimg::SavesAsPng(c.path), c.png) << c.name;
}

}  // namespace
