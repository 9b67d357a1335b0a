/*
 * Checks three names derived from a loaded path, row by row. The suggested save name is "crop_"
 * placed before the last component, split on either slash or backslash. The extension is that
 * component's text after its last dot, lower-cased; it is empty when there is no dot or the dot is
 * last, and dots in folder names are ignored. PNG output is chosen only when that extension is
 * exactly "png". Non-ASCII bytes pass through unchanged, so trailing bytes after PNG defeat the
 * match.
 */
#include "crop/save_name.h"
#include "platform/image/write/save_format.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* path;
  const char* suggested;
  const char* extension;
  bool png;
};

const NameCase kNames[] = {
    {"C:\\Photos\\Plage.JPG", "crop_Plage.JPG", "jpg", false},
    {"", "crop_", "", false},
    {"/home/ana/photo.png", "crop_photo.png", "png", true},
    {"/tmp/scan.tiff", "crop_scan.tiff", "tiff", false},
    {"result.PNG", "crop_result.PNG", "png", true},
    {"result", "crop_result", "", false},
    {"result.jpeg", "crop_result.jpeg", "jpeg", false},
    {"/dossier.avec.points/fichier", "crop_fichier", "", false},
    {"archive.tar.Png", "crop_archive.tar.Png", "png", true},
    {"nom.", "crop_nom.", "", false},
    {"C:\\a/b\\c.PnG", "crop_c.PnG", "png", true},
    {"/photos/\xC3\x89t\xC3\xA9.PNG", "crop_\xC3\x89t\xC3\xA9.PNG", "png", true},
    {"x.PNG\xC3\x89", "crop_x.PNG\xC3\x89", "png\xC3\x89", false},
    {"/home/ana/.png", "crop_.png", "png", true},
    {"/home/ana/", "crop_", "", false},
};

TEST(SaveName, Table) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vad::SuggestedSaveName(c.path), c.suggested);
    EXPECT_EQ(vad::LowerExtension(c.path), c.extension);
    EXPECT_EQ(vimg::SavesAsPng(c.path), c.png);
  }
}

}  // namespace
