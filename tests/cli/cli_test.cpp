// vadrelle-crop run as a process; its output files are read back with
// ImageMagick and compared with cjpeg, not with the library that wrote them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "tests/image/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Bytes;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::Px;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The source picture: 47 x 33, every pixel different.
constexpr int kW = 47, kH = 33;
// Each channel has its own formula, masked to 0–255, so no two pixels share a colour. Example: (1,
// 1) gives b 41, g 18, r 8.
Px SourceAt(int x, int y) { return {.b = (x * y + 40) & 255, .g = (y * 7 + 11) & 255, .r = (x * 5 + 3) & 255}; }

// A 24-bit BMP written out by hand: bottom-up rows of B, G, R padded to 4 bytes.
void WriteBmp(const std::string& path) {
  // 47 pixels × 3 bytes = 141, padded to 144 per row. The file is then 54 + 144 × 33 = 4806 bytes.
  const std::uint32_t stride = (kW * 3 + 3) & ~3u, size = 54 + stride * kH;
  Bytes b = {'B', 'M'};
  Put32(b, size);
  Put32(b, 0);
  Put32(b, 54);
  // Info header: size 40, width, a positive height (rows stored bottom-up), one plane, 24 bits.
  // Six zero DWORDs follow for compression, image size, resolutions and colour counts.
  Put32(b, 40);
  Put32(b, kW);
  Put32(b, kH);
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  // A positive height means the first row stored is the bottom one, so rows are written from y =
  // kH - 1 down.
  for (int y = kH - 1; y >= 0; --y) {
    for (int x = 0; x < kW; ++x) {
      const Px c = SourceAt(x, y);
      b.insert(b.end(), {static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.r)});
    }
    b.resize(b.size() + (stride - kW * 3), 0);
  }
  WriteFile(path, b);
}

struct Picture {
  int w = 0, h = 0;
  std::vector<Px> px;
  // Pixels are stored row by row, w to a row.
  Px at(int x, int y) const { return px[static_cast<std::size_t>(y * w + x)]; }
};

// The crop the command should make: the source where the rectangle covers
// it, black elsewhere.
Picture ExpectedCrop(int x0, int y0, int w, int h) {
  Picture p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x0 + x, sy = y0 + y;
      // Any pixel of the rectangle outside the 47 × 33 source is black.
      p.px.push_back(sx >= 0 && sy >= 0 && sx < kW && sy < kH ? SourceAt(sx, sy) : Px{0, 0, 0});
    }
  return p;
}

Picture FromImage(const vimg::Image& img) {
  Picture p{img.width(), img.height(), {}};
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      p.px.push_back(testsupport::PixelAt(img, x, y));
    }
  return p;
}

// ImageMagick's reading of a file, as 8-bit RGB. Its pixel listing gives the
// samples as stored; a PPM would have them gamma-converted from the gAMA chunk.
Picture DecodeWithImageMagick(const std::string& path) {
  Picture p;
  // Lists every pixel as text on stdout, one line per pixel after a header line.
  const std::string cmd = "/usr/bin/convert '" + path + "' -depth 8 txt:-";
  std::FILE* f = popen(cmd.c_str(), "r");
  // If the command cannot start, the empty picture fails any comparison with a non-empty one.
  if (!f) return p;
  char line[512];
  std::vector<std::pair<int, int>> where;
  while (std::fgets(line, sizeof line, f)) {
    int x = 0, y = 0, maxval = 0;
    Px c{};
    // The header gives width, height and maximum value. Pixels are preset to -1 so that any pixel
    // missing from the listing cannot equal a real colour.
    if (std::sscanf(line, "# ImageMagick pixel enumeration: %d,%d,%d", &p.w, &p.h, &maxval) == 3) {
      p.px.assign(static_cast<std::size_t>(p.w * p.h), Px{-1, -1, -1, -1});
    } else if (std::sscanf(line, "%d,%d: (%d,%d,%d", &x, &y, &c.r, &c.g, &c.b) == 5 && x >= 0 && y >= 0 &&
               x < p.w && y < p.h) {
      p.px[static_cast<std::size_t>(y * p.w + x)] = c;
    }
  }
  pclose(f);
  return p;
}

// Converts to the R, G, B byte order a PPM holds.
void WritePpm(const Picture& p, const std::string& path) {
  testsupport::Ppm ppm{p.w, p.h, {}};
  for (const Px& c : p.px)
    ppm.rgb.insert(ppm.rgb.end(),
                   {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b)});
  testsupport::WritePpm(ppm, path);
}

// Stops at the first differing pixel and names it.
void ExpectSamePicture(const Picture& got, const Picture& want) {
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  ASSERT_EQ(got.px.size(), want.px.size());
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) {
      ASSERT_EQ(got.at(x, y), want.at(x, y)) << "pixel " << x << "," << y;
    }
}

// Looks only at the PNG signature's first four bytes, and at the JPEG start marker followed by
// another marker.
bool IsPng(const Bytes& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G'; }
bool IsJpeg(const Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

class Cli : public ::testing::Test {
 protected:
  // Each test gets a fresh folder with the 47 × 33 source BMP in it.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    input_ = path("source.bmp");
    WriteBmp(input_);
  }
  std::string path(const std::string& name) const { return tmp_.file(name); }
  testsupport::TempDir tmp_{"vadrelle-cli"};
  // Declared after tmp_, so it is initialised from an existing folder.
  const std::string dir_ = tmp_.path().string();

  struct Result {
    int code = -1;
    std::string err;
  };
  // Runs the command with exactly these arguments, no shell in between; as
  // the user `asUser` when it is not -1.
  Result run(const std::vector<std::string>& args, long asUser = -1) const {
    // The child's stderr goes to a file in the test folder and its stdout to /dev/null.
    const std::string errFile = path("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int n = open("/dev/null", O_WRONLY);
      // 127 reports a child that could not set up its output or could not start the tool.
      if (e < 0 || n < 0) _exit(127);
      dup2(e, 2);
      dup2(n, 1);
      // Supplementary groups are dropped and the group is set before the user, since a process
      // that is no longer root could not change them afterwards. 126 tells the caller the switch
      // failed.
      if (asUser >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(asUser)) != 0 ||
                          setuid(static_cast<uid_t>(asUser)) != 0))
        _exit(126);
      // execv takes argv as given, with no shell or PATH search, so empty arguments and leading
      // blanks reach the tool unchanged.
      std::vector<char*> argv{const_cast<char*>(exe_.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe_.c_str(), argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    // code stays -1 if fork or waitpid failed or the child was killed by a signal.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    const Bytes e = ReadFile(errFile);
    r.err.assign(e.begin(), e.end());
    // The stderr file is removed so it does not count as one of the folder's files.
    fs::remove(errFile);
    return r;
  }

  std::string input_;
  // EachFailureSaysWhy points this at a copy when running as root.
  std::string exe_ = VADRELLE_CROP;
};

TEST_F(Cli, BadArgumentsFailWithOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {"no arguments", {}, "usage"},
      {"one argument short", {"IN", "0", "0", "10"}, "usage"},
      {"one argument too many", {"IN", "0", "0", "10", "10", "OUT", "extra"}, "usage"},
      {"unknown option", {"--frobnicate", "0", "0", "10", "10", "OUT"}, "usage"},
      {"X with trailing junk", {"IN", "12px", "0", "10", "10", "OUT"}, "X"},
      {"Y empty", {"IN", "0", "", "10", "10", "OUT"}, "Y"},
      {"Y with a leading blank", {"IN", "0", " 4", "10", "10", "OUT"}, "Y"},
      {"X with a plus sign", {"IN", "+4", "0", "10", "10", "OUT"}, "X"},
      {"X beyond the int range", {"IN", "99999999999", "0", "10", "10", "OUT"}, "X"},
      {"X a decimal number", {"IN", "1.5", "0", "10", "10", "OUT"}, "X"},
      {"width zero", {"IN", "0", "0", "0", "10", "OUT"}, "WIDTH"},
      {"width negative", {"IN", "0", "0", "-3", "10", "OUT"}, "WIDTH"},
      {"height beyond 32767", {"IN", "0", "0", "10", "32768", "OUT"}, "HEIGHT"},
      {"height in hexadecimal", {"IN", "0", "0", "10", "0x10", "OUT"}, "HEIGHT"},
      {"missing input", {"MISSING", "0", "0", "10", "10", "OUT"}, "cannot load"},
      {"input not a picture", {"TEXT", "0", "0", "10", "10", "OUT"}, "cannot load"},
      {"output in a missing folder", {"IN", "0", "0", "10", "10", "NOWHERE"}, "cannot write"},
      {"output is a folder", {"IN", "0", "0", "10", "10", "FOLDER"}, "cannot write"},
      {"resize, one argument short", {"--resize", "10", "10", "IN"}, "usage"},
      {"resize, width junk", {"--resize", "10x", "10", "IN", "OUT"}, "WIDTH"},
      {"resize, height zero", {"--resize", "10", "0", "IN", "OUT"}, "HEIGHT"},
      {"resize, missing input", {"--resize", "10", "10", "MISSING", "OUT"}, "cannot load"},
  };
  // A text file to pose as a picture, and a folder named like a PNG output.
  WriteFile(path("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  fs::create_directory(path("folder.png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    // Placeholders become paths in the test folder; other arguments pass through as written.
    for (const auto& a : c.args) {
      if (a == "IN") args.push_back(input_);
      else if (a == "OUT") args.push_back(path("out.png"));
      else if (a == "MISSING") args.push_back(path("missing.bmp"));
      else if (a == "TEXT") args.push_back(path("notes.txt"));
      else if (a == "NOWHERE") args.push_back(path("no/such/folder/out.jpg"));
      else if (a == "FOLDER") args.push_back(path("folder.png"));
      else args.push_back(a);
    }
    const Result r = run(args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.code, -1) << "did not exit normally";
    ASSERT_FALSE(r.err.empty());
    // The only newline must be the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    // No case may leave an output file behind, and the folder used as output must still be a
    // folder.
    EXPECT_FALSE(fs::exists(path("out.png")));
    EXPECT_TRUE(fs::is_directory(path("folder.png")));
  }
}

// Each way the input or the output can fail has its own message, which says
// why. Root reads and writes everything, so the cases of permissions run as
// the user nobody, who owns the folders it should be able to write.
TEST_F(Cli, EachFailureSaysWhy) {
  // The user and group ID used for the user nobody.
  constexpr long kNobody = 65534;
  const bool root = geteuid() == 0;
  const long asOther = root ? kNobody : -1;
  // Others need to enter the test folder to reach the files the cases use.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  if (root) {
    // The build tree may sit where nobody cannot reach (a home folder), so
    // nobody runs a copy of the tool from the test's own folder.
    fs::create_directory(path("bin"));
    fs::copy_file(VADRELLE_CROP, path("bin/vadrelle-crop"));
    ASSERT_EQ(chmod(path("bin").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("bin/vadrelle-crop").c_str(), 0755), 0);
    exe_ = path("bin/vadrelle-crop");
  }
  // As root, the permission cases need nobody to run the copied tool, which is probed with
  // --version. Without root, they run as the current user.
  const bool otherUserRuns = !root || run({"--version"}, kNobody).code == 0;
  fs::create_directory(path("folder.png"));
  WriteFile(path("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  // A BMP header that declares a picture 0 pixels wide.
  Bytes damaged = {'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};
  // Padding to 54 bytes keeps the header whole, so only the zero width is wrong.
  damaged.resize(54, 0);
  WriteFile(path("damaged.bmp"), damaged);
  WriteFile(path("secret.bmp"), ReadFile(input_));
  // With mode 0000 only root can still read the file, hence the case runs as another user.
  ASSERT_EQ(chmod(path("secret.bmp").c_str(), 0000), 0);
  fs::create_directory(path("mine"));  // the saving user's folder
  fs::create_directory(path("theirs"));
  WriteFile(path("mine/locked.jpg"), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(path("mine/locked.jpg").c_str(), 0444), 0);
  // As root, nobody owns mine and may write there but not in theirs, which root owns with mode
  // 0755. Without root, theirs is made read-only instead.
  if (root) {
    ASSERT_EQ(chown(path("mine").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(path("mine/locked.jpg").c_str(), kNobody, kNobody), 0);
  } else {
    ASSERT_EQ(chmod(path("theirs").c_str(), 0555), 0);
  }

  struct Case {
    const char* name;
    std::string input, output;
    long user;
    const char* says;
  } const cases[] = {
      {"missing input", path("missing.bmp"), path("mine/a.png"), -1, "no such file"},
      {"input is a folder", path("folder.png"), path("mine/a.png"), -1, "is a folder"},
      {"input may not be read", path("secret.bmp"), path("mine/a.png"), asOther, "permission denied to read"},
      {"input not a picture", path("notes.txt"), path("mine/a.png"), -1, "not a picture"},
      {"damaged input", path("damaged.bmp"), path("mine/a.png"), -1, "damaged picture"},
      {"output folder missing", input_, path("no/such/folder/out.jpg"), -1, "output folder does not exist"},
      {"output folder may not be written", input_, path("theirs/out.png"), asOther,
       "permission denied to write in the output folder"},
      {"output file read-only", input_, path("mine/locked.jpg"), asOther, "output file is read-only"},
  };
  std::vector<std::string> messages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need another user are left out when that user cannot run the tool.
    if (c.user >= 0 && !otherUserRuns) continue;
    const Result r = run({c.input, "0", "0", "4", "4", c.output}, c.user);
    ASSERT_NE(r.code, 126) << "the user could not be changed";
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The message names the file it is about.
    const bool aboutInput = std::string(c.name).find("input") != std::string::npos;
    EXPECT_NE(r.err.find(aboutInput ? c.input : c.output), std::string::npos) << r.err;
    // The reason is the text after the last ": ". It must differ from every earlier reason, so no
    // two failures share a message.
    std::string reason = r.err.substr(r.err.rfind(": ") + 2);
    for (const std::string& earlier : messages) EXPECT_NE(reason, earlier) << "told apart from an earlier case";
    messages.push_back(reason);
  }
  // Afterwards the read-only file is unchanged, theirs is empty, and mine holds only locked.jpg,
  // so no partial output was left.
  EXPECT_EQ(ReadFile(path("mine/locked.jpg")), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(fs::is_empty(path("theirs")));
  EXPECT_EQ(std::distance(fs::directory_iterator(path("mine")), fs::directory_iterator()), 1);
  // Skipping at the end keeps the results of the cases that did run.
  if (!otherUserRuns) {
    GTEST_SKIP() << "the user nobody cannot run " << VADRELLE_CROP << " from where it was built: "
                 << "the cases of permissions were left out";
  }
}

TEST_F(Cli, PngCropMatchesTheSource) {
  struct Case {
    const char* name;
    int x, y, w, h;
  } cases[] = {
      {"inside", 5, 4, 30, 20},
      {"one pixel", 46, 32, 1, 1},
      {"past the left and bottom edges", -6, 20, 25, 30},
      {"entirely outside", 100, 100, 3, 2},
      {"the whole picture", 0, 0, kW, kH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("crop.png");
    // The tool takes input, X, Y, width, height and output, in that order.
    const Result r = run({input_, std::to_string(c.x), std::to_string(c.y), std::to_string(c.w), std::to_string(c.h), out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    ASSERT_TRUE(IsPng(ReadFile(out)));
    const Picture want = ExpectedCrop(c.x, c.y, c.w, c.h);
    // The library's own load and grab agree with the hand-made expectation.
    ExpectSamePicture(FromImage(vimg::Grab(vimg::LoadFile(input_).image, c.x, c.y, c.w, c.h)), want);
    // ImageMagick reads the PNG independently of the library that wrote it.
    ExpectSamePicture(DecodeWithImageMagick(out), want);
  }
}

TEST_F(Cli, JpegCropIsWhatCjpegMakesOfTheSamePixels) {
  struct Case {
    const char* output;
    int x, y, w, h;
  } cases[] = {
      {"crop.jpg", 3, 2, 40, 30},
      {"crop", -10, -10, 20, 25},  // no extension: JPEG all the same
      {"crop.png.jpeg", 10, 0, 37, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string out = path(c.output);
    const Result r = run({input_, std::to_string(c.x), std::to_string(c.y), std::to_string(c.w), std::to_string(c.h), out});
    ASSERT_EQ(r.code, 0) << r.err;
    const Picture want = ExpectedCrop(c.x, c.y, c.w, c.h);
    WritePpm(want, path("want.ppm"));
    // The reference is cjpeg at quality 90 on the expected pixels. The comparison is byte for
    // byte, so any change to how the tool encodes JPEG fails it.
    const std::string cmd = "cjpeg -quality 90 -outfile '" + path("ref.jpg") + "' '" + path("want.ppm") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Bytes got = ReadFile(out), ref = ReadFile(path("ref.jpg"));
    ASSERT_TRUE(IsJpeg(got));
    EXPECT_TRUE(got == ref) << "ours " << got.size() << " bytes, cjpeg " << ref.size();
    // Removing the output keeps a stale file from passing the next case.
    fs::remove(out);
  }
}

TEST_F(Cli, FormatFollowsTheOutputName) {
  struct Case {
    const char* name;
    bool png;
  } cases[] = {
      {"a.png", true},     {"a.PNG", true},      {"a.PnG", true},       {".png", true},
      {"a.jpg", false},    {"a.jpeg", false},    {"a", false},          {"a.png.jpg", false},
      {"a.tiff", false},   {"a.pngx", false},    {"a.", false},         {"sub.png/b", false},
  };
  // The folder the last case writes into.
  fs::create_directory(path("sub.png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(c.name);
    const Result r = run({input_, "0", "0", "8", "8", out});
    ASSERT_EQ(r.code, 0) << r.err;
    const Bytes b = ReadFile(out);
    EXPECT_EQ(IsPng(b), c.png);
    EXPECT_EQ(IsJpeg(b), !c.png);
    fs::remove(out);
  }
}

TEST_F(Cli, ResizeWritesTheSmoothResize) {
  struct Case {
    int w, h;
  } cases[] = {{20, 10}, {kW, kH}, {1, 1}, {94, 66}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string out = path("small.png");
    const Result r = run({"--resize", std::to_string(c.w), std::to_string(c.h), input_, out});
    ASSERT_EQ(r.code, 0) << r.err;
    // The expected pixels are the library's own smooth resize of the source.
    ExpectSamePicture(DecodeWithImageMagick(out), FromImage(vimg::ResizeSmooth(vimg::LoadFile(input_).image, c.w, c.h)));
  }
}

TEST_F(Cli, PalettePngSourceStaysAPalettePng) {
  // A 16-colour picture from a 4-bit file: the crop keeps its file depth, so
  // the output is again a palette file with exactly the source's colours.
  vimg::Image src = vimg::Image::create(kW, kH, 24, 4);
  // The colour index k cycles through 16 values, changing every three columns and every row.
  auto colourAt = [](int x, int y) {
    const int k = (x / 3 + y) % 16;
    return Px{.b = (k * 40) & 255, .g = 255 - k * 8, .r = k * 16};
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Rows hold B, G, R bytes, three per pixel.
      std::uint8_t* p = src.mutableRow(y) + 3 * x;
      const Px c = colourAt(x, y);
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
    }
  const std::string in = path("palette-source.png"), out = path("palette-crop.png");
  ASSERT_EQ(vimg::SavePng(src, in), vimg::Error::None);
  const Result r = run({in, "4", "3", "30", "20", out});
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes b = ReadFile(out);
  ASSERT_TRUE(IsPng(b));
  // In a PNG, the IHDR bit depth is byte 24 and the colour type byte 25, after the 8-byte
  // signature, the chunk header, the width and the height. Colour type 3 is palette.
  EXPECT_EQ(b[24], 4) << "bit depth";
  EXPECT_EQ(b[25], 3) << "colour type";
  Picture want{30, 20, {}};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) want.px.push_back(colourAt(x + 4, y + 3));
  ExpectSamePicture(DecodeWithImageMagick(out), want);
}

// ImageMagick's reading of a file (or of a region of it) as R, G, B, A bytes.
Bytes RgbaWithImageMagick(const std::string& path, const std::string& crop = "") {
  // "+repage" drops the crop's canvas offset, and stderr is discarded so only pixel bytes are
  // returned.
  const std::string cmd = "/usr/bin/convert '" + path + "'" + (crop.empty() ? "" : " -crop " + crop + " +repage") +
                          " -depth 8 rgba:- 2>/dev/null";
  const std::string out = testsupport::RunCommand(cmd);
  return Bytes(out.begin(), out.end());
}

// Sources with transparency whose files ImageMagick writes: palette with a
// tRNS chunk, greyscale with alpha, greyscale with a tRNS chunk. Their crops
// are palette PNGs with a tRNS chunk, and ImageMagick reads back exactly the
// colours and alpha it reads in the same region of the source.
TEST_F(Cli, TransparentSourcesKeepTheirAlpha) {
  // 16 grey levels, each with one of four alphas (0 included): few values,
  // so every layout below holds them exactly.
  vimg::Image rgba = vimg::Image::create(kW, kH, 32, 32);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // v = k × 17 spreads 16 grey levels from 0 to 255. Alpha follows k % 4: 0 gives 0, 1 gives
      // 255, 2 gives 120, 3 gives 180.
      const int k = (x / 3 + 2 * y) % 16, v = k * 17;
      std::uint8_t* p = rgba.mutableRow(y) + 4 * x;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
      p[3] = static_cast<std::uint8_t>(k % 4 == 0 ? 0 : k % 4 == 1 ? 255 : 60 * (k % 4));
    }
  const std::string whole = path("rgba.png");
  ASSERT_EQ(vimg::SavePng(rgba, whole), vimg::Error::None);
  struct Case {
    const char* name;
    const char* convertArgs;
  } cases[] = {
      {"palette with tRNS", "PNG8:"},
      {"greyscale with alpha", "-define png:color-type=4 -depth 8 PNG:"},
      {"greyscale with tRNS", "-channel A -threshold 50% +channel -define png:color-type=0 -depth 8 PNG:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path("source.png"), out = path("crop.png");
    // Rewrites the RGBA source in each layout. In the tRNS greyscale case, alpha is first
    // thresholded at 50% so that only fully clear or opaque pixels remain.
    ASSERT_EQ(std::system(("/usr/bin/convert '" + whole + "' " + c.convertArgs + "'" + in + "'").c_str()), 0);
    const Result r = run({in, "4", "3", "30", "20", out});
    ASSERT_EQ(r.code, 0) << r.err;
    const Bytes b = ReadFile(out);
    ASSERT_TRUE(IsPng(b));
    EXPECT_EQ(b[25], 3) << "colour type";
    // Searches for the tRNS chunk tag; the "- 1" leaves out the literal's NUL.
    EXPECT_NE(std::search(b.begin(), b.end(), std::begin("tRNS"), std::end("tRNS") - 1), b.end());
    // The region "30x20+4+3" is the same rectangle as the crop arguments above.
    const Bytes want = RgbaWithImageMagick(in, "30x20+4+3"), got = RgbaWithImageMagick(out);
    ASSERT_EQ(want.size(), 30u * 20 * 4);
    ASSERT_EQ(got.size(), want.size());
    int transparent = 0;
    for (std::size_t i = 0; i < want.size(); i += 4) {
      transparent += want[i + 3] == 0;
      ASSERT_EQ(Bytes(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i + 4)),
                Bytes(want.begin() + static_cast<long>(i), want.begin() + static_cast<long>(i + 4)))
          << "pixel " << i / 4 % 30 << "," << i / 4 / 30;
    }
    // At least one pixel in the region must be fully transparent, so alpha 0 is really exercised.
    EXPECT_GT(transparent, 0);
  }
}

}  // namespace

namespace {

// Crops of JPEG files are cut while decoding; they must be exactly what the
// library's full load and grab give, whatever the file's layout.
TEST_F(Cli, JpegSourceCropEqualsFullDecodeAndGrab) {
  // Sharp colour edges, so that chroma upsampling at the crop's borders shows.
  constexpr int w = 203, h = 157;
  // 5 × 7 cells of two contrasting colours; every 5th column and 7th row starts a new cell.
  Picture src{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool a = (x / 5 + y / 7) % 2 == 0;
      src.px.push_back(a ? Px{.b = (y * 5) & 255, .g = 30, .r = (x * 3) & 255} : Px{.b = 220, .g = (x + y) & 255, .r = 20});
    }
  WritePpm(src, path("src.ppm"));
  struct Layout {
    const char* name;
    const char* options;
    // The file is cut to this share of its bytes, so the tool and the full load both meet a
    // truncated stream.
    double keep;  // share of the file kept, to make truncated files
  } layouts[] = {
      {"4:2:0", "-sample 2x2", 1},
      {"4:2:2", "-sample 2x1", 1},
      {"4:4:4", "-sample 1x1", 1},
      {"4:1:1 vertical", "-sample 1x2", 1},
      {"greyscale", "-grayscale", 1},
      {"progressive", "-progressive", 1},
      {"restart every row", "-restart 1", 1},
      {"arithmetic coding", "-arithmetic", 1},
      {"4:2:0 cut at half", "-sample 2x2", 0.5},
      {"progressive cut at 60%", "-progressive", 0.6},
  };
  // The rectangles include the whole picture, ones crossing or lying past every edge, single
  // pixels at corners and the lowest coordinates the tool accepts.
  struct Rect {
    int x, y, w, h;
  } rects[] = {
      {0, 0, w, h},       {17, 33, 50, 40},  {16, 32, 48, 32}, {150, 120, 100, 100}, {-5, -7, 30, 30},
      {1, 1, 1, 1},       {100, 0, 3, h},    {0, 100, w, 1},   {202, 156, 1, 1},     {31, 15, 2, 2},
      {300, 300, 4, 4},   {0, 70, 64, 80},
      // The lowest coordinates the command accepts: an all-zero crop.
      {std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 3, 2},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string jpg = path("src.jpg");
    const std::string cmd = std::string("cjpeg -quality 85 ") + l.options + " -outfile '" + jpg + "' '" +
                            path("src.ppm") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (l.keep < 1) {
      Bytes b = ReadFile(jpg);
      b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * l.keep));
      WriteFile(jpg, b);
    }
    // The full load must give a picture even for the truncated files, as the reference for every
    // crop.
    const vimg::Image full = vimg::LoadFile(jpg).image;
    ASSERT_FALSE(full.isNull());
    for (const auto& r : rects) {
      SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                   std::to_string(r.h));
      const std::string out = path("crop.png");
      const Result res = run({jpg, std::to_string(r.x), std::to_string(r.y), std::to_string(r.w), std::to_string(r.h), out});
      ASSERT_EQ(res.code, 0) << res.err;
      // Read back with the library: what is compared here is the cut, and the
      // PNG round trip is checked against ImageMagick above.
      ExpectSamePicture(FromImage(vimg::LoadFile(out).image), FromImage(vimg::Grab(full, r.x, r.y, r.w, r.h)));
    }
  }
}

}  // namespace
