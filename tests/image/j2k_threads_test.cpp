// The JPEG 2000 decoder runs on OpenJPEG's own threads; the picture must not
// depend on how many.
#include <gtest/gtest.h>
#include <openjpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using vimg::Image;

namespace {

// A lossy (irreversible 9/7) code-stream of 64 x 64 tiles, encoded here, so
// that every tile and code-block goes through the wavelet and the colour
// transform.
Bytes EncodeTiled(int w, int h, int comps, const std::string& path) {
  // Encodes tiled lossy JPEG 2000 code-streams with OpenJPEG into a temporary file. Each is
  // decoded with the VADRELLE_THREADS variable at 1, 2 and 4, and every row must match.
  // EncodeTiled writes to the given path and reads the file back, returning empty bytes if any
  // encoder step fails. DecodeWithThreads sets the variable only around one DecodeJ2k call. A last
  // check against the value before encoding keeps a blank decode from passing.
  opj_image_cmptparm_t parms[4] = {};
  for (int c = 0; c < comps; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = static_cast<OPJ_UINT32>(w);
    parms[c].h = static_cast<OPJ_UINT32>(h);
    parms[c].prec = 8;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(comps), parms, OPJ_CLRSPC_SRGB);
  if (!image) return {};
  image->x1 = static_cast<OPJ_UINT32>(w);
  image->y1 = static_cast<OPJ_UINT32>(h);
  for (int c = 0; c < comps; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        image->comps[c].data[y * w + x] = (x * (3 + c) + y * (7 - c) + ((x * y * 2654435761u) >> 28)) & 255;

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tile_size_on = OPJ_TRUE;
  // 64 × 64 tiles: 300 × 200 gives 5 × 4 tiles, the last column and row partial; 150 × 170 gives 3
  // × 3.
  params.cp_tdx = params.cp_tdy = 64;
  params.irreversible = 1;
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 8;
  params.cp_disto_alloc = 1;
  params.numresolution = 4;
  // The multi-component colour transform needs at least three components.
  params.tcp_mct = comps >= 3 ? 1 : 0;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  // Short-circuit order: each encoder step runs only if the ones before it succeeded.
  const bool ok = codec && stream && opj_setup_encoder(codec, &params, image) &&
                  opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  // The stream is destroyed before the file is read back, and both are freed on failure as well.
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? testsupport::ReadFile(path) : Bytes{};
}

Image DecodeWithThreads(const Bytes& stream, const char* threads) {
  // Overwrite set, so an earlier value does not stay in force.
  setenv("VADRELLE_THREADS", threads, 1);
  vimg::Decoded d = vimg::detail::DecodeJ2k(stream);
  // Unset at once so later decodes in the process do not inherit the count.
  unsetenv("VADRELLE_THREADS");
  EXPECT_EQ(d.error, vimg::Error::None);
  return d.image;
}

}  // namespace

TEST(J2kThreads, ThreadedDecodeEqualsOneThread) {
  ASSERT_TRUE(opj_has_thread_support()) << "this OpenJPEG decodes on one thread only";
  const testsupport::TempDir tmp("vadrelle-j2k");
  ASSERT_FALSE(tmp.path().empty());
  const std::string path = tmp.file("tiled.j2k");
  struct Case {
    const char* name;
    int w, h, comps;
  } cases[] = {
      {"RGB, 5 x 4 tiles, the last ones partial", 300, 200, 3},
      {"RGBA, 3 x 3 tiles", 150, 170, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = EncodeTiled(c.w, c.h, c.comps, path);
    ASSERT_GT(stream.size(), 100u);
    const Image one = DecodeWithThreads(stream, "1");
    ASSERT_FALSE(one.isNull());
    ASSERT_EQ(one.width(), c.w);
    ASSERT_EQ(one.height(), c.h);
    for (const char* threads : {"2", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const Image many = DecodeWithThreads(stream, threads);
      ASSERT_FALSE(many.isNull());
      ASSERT_EQ(many.depth(), one.depth());
      int differing = 0;
      for (int y = 0; y < c.h; ++y)
        differing += std::memcmp(one.row(y), many.row(y), static_cast<std::size_t>(c.w) * one.bytesPerPixel()) != 0;
      EXPECT_EQ(differing, 0) << "rows differ";
    }
    // Lossy, but near the picture: a decoder that left it blank would pass
    // the comparison above.
    const std::uint8_t* p = one.row(100 % c.h) + 3 * one.bytesPerPixel();
    // 100 % h is 100 for both cases: (9 + 700) & 255 = 197, and the tolerance of 24 covers the
    // noise term of up to 15 plus the lossy error.
    const int want = (3 * 3 + (100 % c.h) * 7) & 255;  // red, before the noise term
    EXPECT_NEAR(p[2], want, 24);
  }
}
