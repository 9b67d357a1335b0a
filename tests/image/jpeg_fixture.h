// JPEG files made with libjpeg itself for the decoder tests: colour with
// either chroma layout, grey, CMYK or progressive, with restart markers,
// arithmetic coding, a custom scan script or extra markers (an EXIF
// orientation, say) as asked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace jpegfixture {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { Colour420, Colour444, Grey, Cmyk, Progressive };

struct Spec {
  int width = 0, height = 0;
  Kind kind = Kind::Colour420;
  int restartRows = 0;  // a restart marker after every this many MCU rows
  bool arithmetic = false;
  std::vector<std::pair<int, Bytes>> markers;  // written after the header
  std::vector<jpeg_scan_info> scans;           // a custom scan script
  bool flat = false;                           // one colour everywhere
  int lumaH = 0, lumaV = 0;                    // Colour420's luma sampling instead of 2 x 2 (4:2:2, 4:4:0)
};

// A picture with detail everywhere and no symmetry, so that a wrong
// rotation, a shifted row or an invented block cannot match.
inline std::uint8_t Sample(int x, int y, int c) {
  return static_cast<std::uint8_t>((x * (3 + c) + y * (5 + 2 * c) + ((x * y) >> (2 + c)) + ((x ^ y) & 31)) & 0xFF);
}

inline Bytes Encode(const Spec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.kind == Kind::Grey ? 1 : s.kind == Kind::Cmyk ? 4 : 3;
  c.in_color_space = s.kind == Kind::Grey ? JCS_GRAYSCALE : s.kind == Kind::Cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (s.kind == Kind::Colour444)
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (s.kind == Kind::Colour420 && s.lumaH > 0) {
    c.comp_info[0].h_samp_factor = s.lumaH;
    c.comp_info[0].v_samp_factor = s.lumaV;
  }
  if (s.kind == Kind::Progressive) jpeg_simple_progression(&c);
  if (!s.scans.empty()) {
    c.scan_info = s.scans.data();
    c.num_scans = static_cast<int>(s.scans.size());
  }
  c.restart_in_rows = s.restartRows;
  c.arith_code = s.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  for (const auto& [marker, data] : s.markers)
    jpeg_write_marker(&c, marker, data.data(), static_cast<unsigned>(data.size()));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(s.width) * c.input_components);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < c.input_components; ++k)
        row[static_cast<std::size_t>(x) * c.input_components + k] = s.flat ? static_cast<JSAMPLE>(90 + 40 * k) : Sample(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// An EXIF block (the TIFF structure after "Exif\0\0") holding only IFD0's
// Orientation, in either byte order.
inline Bytes ExifTiff(int orientation, bool bigEndian) {
  auto put16 = [&](Bytes& b, unsigned v) {
    if (bigEndian) b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    else b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  auto put32 = [&](Bytes& b, std::uint32_t v) {
    if (bigEndian) { put16(b, v >> 16); put16(b, v & 0xFFFF); }
    else { put16(b, v & 0xFFFF); put16(b, v >> 16); }
  };
  Bytes t = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  put16(t, 42);
  put32(t, 8);
  put16(t, 1);       // one entry
  put16(t, 0x0112);  // Orientation
  put16(t, 3);       // SHORT
  put32(t, 1);
  put16(t, static_cast<unsigned>(orientation));
  put16(t, 0);
  put32(t, 0);  // no IFD1
  return t;
}

inline std::pair<int, Bytes> App1(const Bytes& tiff) {
  Bytes d = {'E', 'x', 'i', 'f', 0, 0};
  d.insert(d.end(), tiff.begin(), tiff.end());
  return {JPEG_APP0 + 1, d};
}

}  // namespace jpegfixture
