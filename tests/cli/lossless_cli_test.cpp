// vadrelle-crop --lossless run as a process: what it prints, what it
// refuses, and that the file it writes holds the source's own pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "tests/image/jpeg_fixture.h"
#include "tests/image/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Each argument is wrapped in single quotes for the shell. Standard output and error go to files
// in `dir`, and `echo $?` makes the command's only printed text the exit status, which `std::stoi`
// reads. Every call overwrites the same two files.
Outcome Crop(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + VADRELLE_CROP + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  const std::string out = dir.file("stdout"), err = dir.file("stderr");
  cmd += " >'" + out + "' 2>'" + err + "'; echo $?";
  Outcome r;
  r.status = std::stoi(testsupport::RunCommand(cmd));
  const auto o = testsupport::ReadFile(out), e = testsupport::ReadFile(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

TEST(LosslessCli, PrintsTheRectangleWrittenOrTheReasonItRefuses) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // 4:4:4, so the crop's pixels are the source's exactly; 4:2:0 for the
  // 16-pixel grid.
  const std::string src444 = dir.file("photo444.jpg"), src420 = dir.file("photo420.jpg");
  testsupport::WriteFile(src444, jpegfixture::Encode({.width = 70, .height = 50, .kind = jpegfixture::Kind::Colour444}));
  testsupport::WriteFile(src420, jpegfixture::Encode({.width = 70, .height = 50, .kind = jpegfixture::Kind::Colour420}));
  const std::string png = dir.file("picture.png");
  testsupport::WriteFile(png, testsupport::ReadFile(std::string(VADRELLE_IMAGE_FIXTURES) + "/decode_5x3.png"));
  struct Case {
    const char* name;
    std::vector<std::string> args;  // the output is always out.*
    std::string output;
    int status;
    std::string printed;  // standard output, or a part of standard error when refused
  };
  // A plain --lossless moves the corner down onto the block grid and grows the size by the same
  // amount, so the asked rectangle stays covered. For example, 13 21 30 20 becomes 8 16 35 25. On
  // the 16-pixel grid, 20 20 30 20 becomes 16 16 34 24.
  const std::vector<Case> cases = {
      {"moved corner", {"--lossless", src444, "13", "21", "30", "20"}, "out.jpg", 0, "8 16 35 25\n"},
      {"corner on the grid", {"--lossless=exact", src444, "16", "8", "30", "20"}, "out.jpg", 0, "16 8 30 20\n"},
      {"16-pixel grid", {"--lossless", src420, "20", "20", "30", "20"}, "out.jpg", 0, "16 16 34 24\n"},
      {"exact off the grid", {"--lossless=exact", src444, "13", "21", "30", "20"}, "out.jpg", 1,
       "the corner is not on an 8-pixel block boundary; use --lossless to move it to 8 16"},
      {"exact off the 16-pixel grid", {"--lossless=exact", src420, "20", "16", "30", "20"}, "out.jpg", 1,
       "the corner is not on a 16-pixel block boundary; use --lossless to move it to 16 16"},
      {"PNG output", {"--lossless", src444, "0", "0", "8", "8"}, "out.png", 1, "--lossless writes JPEG files only"},
      {"PNG input", {"--lossless", png, "0", "0", "2", "2"}, "out.jpg", 1, "a lossless crop needs a JPEG file"},
      {"outside", {"--lossless", src444, "70", "0", "8", "8"}, "out.jpg", 1, "the rectangle lies outside the picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir.file(c.output);
    std::error_code ec;
    // This clears any earlier case's file, so a refused case's check that nothing was written
    // cannot be fooled. The error code lets a missing file pass silently.
    fs::remove(output, ec);
    std::vector<std::string> args = c.args;
    args.push_back(output);
    const Outcome r = Crop(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.printed);
      EXPECT_EQ(r.err, "");
      const vimg::Decoded got = vimg::LoadFile(output);
      ASSERT_TRUE(got.ok());
      int x = 0, y = 0, w = 0, h = 0;
      // The printed rectangle is parsed back and must match the decoded output's size.
      ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4);
      EXPECT_EQ(got.image.width(), w);
      EXPECT_EQ(got.image.height(), h);
      // Only the 4:4:4 source is compared pixel for pixel. Its crop must equal the same rectangle
      // grabbed from the whole decoded source.
      if (args[1] == src444) {
        const vimg::Image whole = vimg::LoadFile(src444).image;
        EXPECT_EQ(testsupport::FirstDifference(got.image, testsupport::ToPpm(vimg::Grab(whole, x, y, w, h))), "");
      }
    } else {
      // A refusal prints nothing on standard output, names its reason on standard error, and
      // leaves no output file.
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

}  // namespace
