// A picture turned a quarter (orientations 5 to 8) gets each stored row as
// an upright column, so a few rows of data would touch every upright row.
// A decode that stopped early keeps its rows only when they pay for that;
// small pictures and pictures cut late keep them as before.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;

namespace {

using testsupport::Bytes;
using testsupport::PixelAt;

// Big-endian TIFF structure whose IFD0 holds only the orientation.
Bytes ExifOrientation(int orientation) {
  Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
  testsupport::PutBe16(t, static_cast<std::uint32_t>(orientation));
  t.insert(t.end(), {0, 0, 0, 0, 0, 0});
  return t;
}

void JpegSegment(Bytes& b, std::uint8_t marker, const Bytes& payload) {
  b.insert(b.end(), {0xFF, marker});
  testsupport::PutBe16(b, static_cast<std::uint32_t>(payload.size() + 2));
  b.insert(b.end(), payload.begin(), payload.end());
}

// Baseline colour JPEG with an EXIF orientation and a scan of no data.
Bytes JpegWithoutData(int width, int height, int orientation) {
  Bytes b = {0xFF, 0xD8};
  Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = ExifOrientation(orientation);
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  JpegSegment(b, 0xE1, app1);
  Bytes dqt(65, 1);
  dqt[0] = 0;
  JpegSegment(b, 0xDB, dqt);
  Bytes sof = {8};
  testsupport::PutBe16(sof, static_cast<std::uint32_t>(height));
  testsupport::PutBe16(sof, static_cast<std::uint32_t>(width));
  sof.push_back(3);
  for (std::uint8_t c = 1; c <= 3; ++c) sof.insert(sof.end(), {c, 0x11, 0});
  JpegSegment(b, 0xC0, sof);
  Bytes dht = {0x00, 1};
  dht.insert(dht.end(), 15, 0);
  dht.push_back(0);
  dht.push_back(0x10);
  dht.push_back(1);
  dht.insert(dht.end(), 15, 0);
  dht.push_back(0);
  JpegSegment(b, 0xC4, dht);
  JpegSegment(b, 0xDA, {3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

void PngChunk(Bytes& png, const char* type, const Bytes& data) {
  testsupport::PutBe32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  testsupport::PutBe32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// 8-bit grey PNG with an eXIf orientation whose data holds `dataRows` white
// rows and stops there.
Bytes PngCutWhite(int width, int height, int dataRows, int orientation) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  testsupport::PutBe32(ihdr, static_cast<std::uint32_t>(width));
  testsupport::PutBe32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "eXIf", ExifOrientation(orientation));
  Bytes raw;
  for (int y = 0; y < dataRows; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), static_cast<std::size_t>(width), 255);
  }
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, dataRows < height ? Z_SYNC_FLUSH : Z_FINISH), dataRows < height ? Z_OK : Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  PngChunk(png, "IDAT", out);
  PngChunk(png, "IEND", {});
  return png;
}

void PutLe16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(Bytes& b, std::uint32_t v) {
  PutLe16(b, v & 0xFFFF);
  PutLe16(b, v >> 16);
}

// 8-bit grey TIFF with an orientation, one row a strip, whose first
// `dataRows` strips are white rows and the rest missing.
Bytes TiffCutWhite(int width, int height, int dataRows, int orientation) {
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  constexpr std::uint32_t kEntries = 10, kIfd = 8;
  const std::uint32_t offsetsAt = kIfd + 2 + 12 * kEntries + 4, countsAt = offsetsAt + 4 * h, dataAt = countsAt + 4 * h;
  Bytes b = {'I', 'I', 42, 0};
  PutLe32(b, kIfd);
  PutLe16(b, kEntries);
  auto entry = [&b](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    PutLe16(b, tag);
    PutLe16(b, type);
    PutLe32(b, count);
    if (type == 3 && count == 1) {
      PutLe16(b, value);
      PutLe16(b, 0);
    } else {
      PutLe32(b, value);
    }
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(273, 4, h, offsetsAt);
  entry(274, 3, 1, static_cast<std::uint32_t>(orientation));
  entry(277, 3, 1, 1);
  entry(278, 4, 1, 1);
  entry(279, 4, h, countsAt);
  PutLe32(b, 0);
  for (std::uint32_t y = 0; y < h; ++y) PutLe32(b, y < static_cast<std::uint32_t>(dataRows) ? dataAt + y * w : 0);
  for (std::uint32_t y = 0; y < h; ++y) PutLe32(b, y < static_cast<std::uint32_t>(dataRows) ? w : 0);
  b.insert(b.end(), static_cast<std::size_t>(w) * static_cast<std::size_t>(dataRows), 255);
  return b;
}

bool AllRowsKnownZero(const Image& img) { return img.zeroRowsBegin() == 0 && img.zeroRowsEnd() == img.height(); }

}  // namespace

// Rows with no data, or far too few for the picture, are left out: the
// picture is all zero and says so, so nothing reads it.
TEST(TurnCost, FewRowsAreNotSpreadOverEveryUprightRow) {
  struct Case {
    std::string name;
    Bytes file;
  };
  std::vector<Case> cases;
  for (int o : {5, 6, 7, 8}) cases.push_back({"JPEG without data, orientation " + std::to_string(o), JpegWithoutData(8000, 6000, o)});
  for (int o : {5, 6, 7, 8}) cases.push_back({"PNG with one row, orientation " + std::to_string(o), PngCutWhite(8000, 6000, 1, o)});
  for (int o : {5, 6, 7, 8}) cases.push_back({"TIFF with one strip, orientation " + std::to_string(o), TiffCutWhite(8000, 6000, 1, o)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = vimg::Decode(c.file);
    ASSERT_EQ(err, Error::None);
    EXPECT_EQ(img.width(), 6000);
    EXPECT_EQ(img.height(), 8000);
    EXPECT_TRUE(AllRowsKnownZero(img)) << img.zeroRowsBegin() << ".." << img.zeroRowsEnd();
  }
}

// Where the rows pay for the turn (a picture small enough, or cut after
// enough of its rows) they are placed: the white stored rows become the
// upright columns at the right edge for orientation 6.
TEST(TurnCost, RowsThatPayForTheTurnArePlaced) {
  struct Case {
    const char* name;
    int width, height, dataRows;
  } cases[] = {
      {"small picture, one row", 2000, 1500, 1},
      {"large picture cut after a sixteenth", 6000, 4000, 250},
  };
  for (const Case& c : cases) {
    for (const bool tiff : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tiff ? ", TIFF" : ", PNG"));
      const Bytes file = tiff ? TiffCutWhite(c.width, c.height, c.dataRows, 6) : PngCutWhite(c.width, c.height, c.dataRows, 6);
      const auto [img, err] = vimg::Decode(file);
      ASSERT_EQ(err, Error::None);
      ASSERT_EQ(img.width(), c.height);
      ASSERT_EQ(img.height(), c.width);
      EXPECT_FALSE(AllRowsKnownZero(img));
      for (int y : {0, c.width / 2, c.width - 1}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(PixelAt(img, c.height - 1, y).r, 255);
        EXPECT_EQ(PixelAt(img, c.height - c.dataRows, y).r, 255);
        EXPECT_EQ(PixelAt(img, c.height - c.dataRows - 1, y).r, 0);
      }
    }
  }
}
