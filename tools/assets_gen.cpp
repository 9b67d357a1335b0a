// Writes every built-in asset of Vadrelle: the save chime, the three menu
// icons, the application icon and its PNG for the Linux desktop.
//
// Everything is drawn procedurally and must come out byte for byte the same
// on every run and every machine, because the files are committed and a test
// regenerates them to check they never drift. Hence only +, -, *, / and sqrt
// on doubles (all correctly rounded in IEEE 754), our own sine and
// exponential instead of libm's, a fixed-seed LCG for noise, and the build
// switches off floating-point contraction.
//
// Usage: vadrelle-assets-gen OUTPUT_FOLDER

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
void Put32BigEndian(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// ---------------------------------------------------------------------------
// Portable maths.

constexpr double kPi = 3.14159265358979323846;

double Floor(double x) {
  auto i = static_cast<long long>(x);
  return static_cast<double>(x < static_cast<double>(i) ? i - 1 : i);
}

// Taylor series after reducing to [-pi, pi]; far more accurate than 16-bit
// samples need, and the same everywhere.
double Sin(double x) {
  x -= 2 * kPi * Floor(x / (2 * kPi));
  if (x > kPi) x -= 2 * kPi;
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// exp(x) = exp(x / 2^k)^(2^k) with a short series for the small argument.
double Exp(double x) {
  int halvings = 0;
  while (x > 0.5 || x < -0.5) {
    x /= 2;
    ++halvings;
  }
  double term = 1, sum = 1;
  for (int n = 1; n < 16; ++n) {
    term *= x / n;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

double Sqrt(double x) { return x <= 0 ? 0 : __builtin_sqrt(x); }

double Clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

long Round(double x) { return static_cast<long>(x < 0 ? x - 0.5 : x + 0.5); }

// ---------------------------------------------------------------------------
// The chime: a two-stroke click, 8000 Hz, 16-bit stereo, 3275 frames.

constexpr int kRate = 8000;
constexpr int kFrames = 3275;
constexpr int kPeak = 27850;  // about 85 % of full scale

Bytes MakeChime() {
  std::vector<double> raw(kFrames);
  std::uint32_t seed = 0x5EED1234u;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;  // [-1, 1)
  };
  for (int n = 0; n < kFrames; ++n) {
    double t = static_cast<double>(n) / kRate;
    double grain = noise();
    double s = 0;
    // First stroke: sharp attack, gone well before 60 ms.
    double e1 = (1 - Exp(-t / 0.0008)) * Exp(-t / 0.0105);
    s += e1 * (0.60 * Sin(2 * kPi * 1750 * t) + 0.25 * Sin(2 * kPi * 880 * t) + 0.15 * grain);
    // Second stroke from 140 ms, softer and longer, fading out by 400 ms.
    double t2 = t - 0.140;
    if (t2 >= 0) {
      double e2 = 0.72 * (1 - Exp(-t2 / 0.0012)) * Exp(-t2 / 0.040);
      s += e2 * (0.55 * Sin(2 * kPi * 1320 * t2) + 0.30 * Sin(2 * kPi * 660 * t2) + 0.15 * grain);
    }
    // Closing fade so the very end is silence whatever the decay left.
    if (t > 0.370) s *= Clamp01((0.400 - t) / 0.030);
    raw[n] = s;
  }
  double peak = 0;
  for (double v : raw) peak = std::max(peak, v < 0 ? -v : v);

  Bytes b;
  const std::uint32_t dataSize = kFrames * 4;
  PutTag(b, "RIFF");
  Put32(b, 36 + dataSize);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1);  // PCM
  Put16(b, 2);
  Put32(b, kRate);
  Put32(b, kRate * 4);
  Put16(b, 4);
  Put16(b, 16);
  PutTag(b, "data");
  Put32(b, dataSize);
  for (double v : raw) {
    long s = Round(v * kPeak / peak);
    Put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));  // left
    Put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));  // right
  }
  return b;
}

// ---------------------------------------------------------------------------
// Drawing. A motif is a function from a point of the unit square (y down) to
// a colour that either covers that point or not; pictures are those functions
// sampled 4 x 4 times per pixel, which gives the anti-aliased edges.

struct Colour {
  double r = 0, g = 0, b = 0;
  bool covered = false;
};
Colour Rgb(double r, double g, double b) { return {r, g, b, true}; }
Colour Mix(Colour a, Colour b, double t) {
  return Rgb(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t);
}

using Motif = std::function<Colour(double x, double y)>;

struct Rgba {
  std::uint8_t r, g, b, a;
};
struct Picture {
  int size = 0;
  std::vector<Rgba> pixels;  // top-down rows
  const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size + x]; }
};

Picture Render(const Motif& motif, int size) {
  constexpr int kSub = 4;
  Picture p;
  p.size = size;
  p.pixels.resize(static_cast<std::size_t>(size) * size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0;
      int hits = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          double x = (px + (sx + 0.5) / kSub) / size;
          double y = (py + (sy + 0.5) / kSub) / size;
          Colour c = motif(x, y);
          if (!c.covered) continue;
          r += c.r;
          g += c.g;
          b += c.b;
          ++hits;
        }
      }
      Rgba& out = p.pixels[static_cast<std::size_t>(py) * size + px];
      if (hits == 0) {
        out = {0, 0, 0, 0};
        continue;
      }
      auto channel = [hits](double sum) {
        return static_cast<std::uint8_t>(std::clamp<long>(Round(sum / hits), 0, 255));
      };
      out = {channel(r), channel(g), channel(b),
             static_cast<std::uint8_t>(Round(255.0 * hits / (kSub * kSub)))};
    }
  }
  return p;
}

struct Point {
  double x, y;
};
double Length(double dx, double dy) { return Sqrt(dx * dx + dy * dy); }
double DistanceToSegment(Point p, Point a, Point b) {
  double vx = b.x - a.x, vy = b.y - a.y;
  double t = Clamp01(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy));
  return Length(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

// Glossy blue disc shared by the help and donation icons.
Colour BlueDisc(double x, double y, bool darkRim) {
  double d = Length(x - 0.5, y - 0.5);
  if (d > 0.47) return {};
  Colour c = Mix(Rgb(96, 170, 248), Rgb(18, 66, 184), Clamp01((y - 0.05) / 0.9));
  double gloss = (x - 0.5) * (x - 0.5) / (0.30 * 0.30) + (y - 0.27) * (y - 0.27) / (0.17 * 0.17);
  if (gloss < 1) c = Mix(c, Rgb(255, 255, 255), 0.55 * (1 - gloss));
  if (darkRim && d > 0.405) return Rgb(14, 36, 96);
  if (!darkRim && d > 0.44) return Mix(c, Rgb(20, 50, 140), 0.6);
  return c;
}

const Colour kWhite = Rgb(255, 255, 255);

Colour HelpMotif(double x, double y) {
  Colour c = BlueDisc(x, y, true);
  if (!c.covered) return c;
  // The question mark: a hook over the top ending at 6 o'clock, a stem, a dot.
  const Point centre{0.5, 0.37};
  const double radius = 0.125, half = 0.058;
  double dx = x - centre.x, dy = y - centre.y;
  double hook;
  if (dx < 0 && dy > 0) {  // the open lower-left quarter: round caps at its ends
    hook = std::min(Length(dx + radius, dy), Length(dx, dy - radius));
  } else {
    hook = Length(dx, dy) - radius;
    if (hook < 0) hook = -hook;
  }
  double stem = DistanceToSegment({x, y}, {0.5, centre.y + radius}, {0.5, 0.60});
  double dot = Length(x - 0.5, y - 0.75);
  if (hook < half || stem < half || dot < 0.068) return kWhite;
  return c;
}

Colour DonateMotif(double x, double y) {
  Colour c = BlueDisc(x, y, false);
  if (!c.covered) return c;
  // A C opening to the right, the opening about 76 degrees wide.
  const Point centre{0.52, 0.5};
  const double radius = 0.2, half = 0.062, slope = 0.8;
  double dx = x - centre.x, dy = y - centre.y;
  double stroke;
  if (dx > 0 && (dy < 0 ? -dy : dy) < dx * slope) {
    double ex = radius / Sqrt(1 + slope * slope), ey = ex * slope;
    stroke = std::min(Length(dx - ex, dy - ey), Length(dx - ex, dy + ey));
  } else {
    stroke = Length(dx, dy) - radius;
    if (stroke < 0) stroke = -stroke;
  }
  return stroke < half ? kWhite : c;
}

Colour ToolMotif(double x, double y) {
  // The near-white square, with a thin grey edge.
  double edge = std::min(std::min(x, 1 - x), std::min(y, 1 - y));
  Colour c = edge < 0.04 ? Rgb(190, 194, 200) : Rgb(246, 246, 242);
  // The spanner lies from lower left (handle) to upper right (head); the
  // head's jaw opens along that diagonal.
  const double r2 = 0.70710678118654752;
  const Point head{0.655, 0.345};
  double along = ((x - head.x) - (y - head.y)) * r2;   // towards the upper right
  double across = ((x - head.x) + (y - head.y)) * r2;  // towards the lower right
  double jaw = std::max((across < 0 ? -across : across) - 0.078, -0.01 - along);
  double headShape = std::max(Length(x - head.x, y - head.y) - 0.215, -jaw);
  double handleShape = DistanceToSegment({x, y}, {0.19, 0.81}, {0.56, 0.44}) - 0.085;
  if (headShape < 0) {
    if (headShape > -0.035) return Rgb(84, 88, 98);
    double shine = Clamp01(0.5 - across / 0.4);
    return Mix(Rgb(150, 154, 162), Rgb(236, 238, 242), shine);
  }
  if (handleShape < 0) {
    if (handleShape > -0.035) return Rgb(14, 38, 112);
    double shine = Clamp01(0.5 - across / 0.2);
    return Mix(Rgb(30, 78, 190), Rgb(90, 150, 240), shine);
  }
  return c;
}

Colour AppMotif(double x, double y) {
  Colour ground = Mix(Rgb(16, 28, 74), Rgb(6, 12, 38), y);
  double dx = x - 0.5, dy = y - 0.5;
  const double radius = 0.41;
  double d2 = (dx * dx + dy * dy) / (radius * radius);
  if (d2 >= 1) return ground;
  // The golden sphere, lit from the upper left with a specular spot.
  double nx = dx / radius, ny = dy / radius, nz = Sqrt(1 - d2);
  const double lx = -0.48, ly = -0.58, lz = 0.66;
  double lambert = std::max(0.0, nx * lx + ny * ly + nz * lz);
  double hx = lx, hy = ly, hz = lz + 1;
  double hn = Length(Length(hx, hy), hz);
  double specular = std::max(0.0, (nx * hx + ny * hy + nz * hz) / hn);
  for (int i = 0; i < 5; ++i) specular *= specular;  // ^32
  double light = 0.28 + 0.85 * lambert;
  Colour c = Rgb(std::min(255.0, 214 * light + 200 * specular), std::min(255.0, 162 * light + 190 * specular),
                 std::min(255.0, 44 * light + 160 * specular));
  // The lettering: a V in the ground's blue.
  double v = std::min(DistanceToSegment({x, y}, {0.345, 0.315}, {0.5, 0.685}),
                      DistanceToSegment({x, y}, {0.655, 0.315}, {0.5, 0.685}));
  if (v < 0.056) return Rgb(18, 30, 84);
  return c;
}

// ---------------------------------------------------------------------------
// Icon files: a 6-byte header, 16-byte directory entries, then each image as
// a BITMAPINFOHEADER, palette, bottom-up colour rows and a 1-bit mask.

std::array<std::array<std::uint8_t, 3>, 256> MakePalette() {
  std::array<std::array<std::uint8_t, 3>, 256> p{};
  // The 16 colours of the VGA palette come first, so the 4-bit images use
  // entries 0 to 15 of the same table.
  const std::uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                   {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                   {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                   {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  for (int i = 0; i < 16; ++i) p[i] = {vga[i][0], vga[i][1], vga[i][2]};
  int i = 16;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p[i++] = {static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                  static_cast<std::uint8_t>(b * 51)};
  for (int k = 0; k < 24; ++k) {
    auto grey = static_cast<std::uint8_t>(8 + 10 * k);
    p[i++] = {grey, grey, grey};
  }
  return p;
}
const auto kPalette = MakePalette();

std::uint8_t Nearest(const Rgba& c, int entries) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < entries; ++i) {
    long dr = c.r - kPalette[i][0], dg = c.g - kPalette[i][1], db = c.b - kPalette[i][2];
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

bool Transparent(const Rgba& c) { return c.a < 128; }

// The 16 VGA colours have no mid blue, so the 4-bit images spread two thirds
// of the error (Floyd-Steinberg, in integers; the full error speckles flat
// areas at 16 pixels); the 256-colour table is fine enough for plain nearest
// colours. Masked-out pixels are black so that XOR-ing
// them leaves the screen as it is.
std::vector<std::uint8_t> Quantise(const Picture& pic, int bits) {
  const int n = pic.size;
  const bool diffuse = bits == 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n, 0);
  std::vector<std::array<int, 3>> error(static_cast<std::size_t>(n + 2) * 2, {0, 0, 0});
  for (int y = 0; y < n; ++y) {
    auto* here = &error[static_cast<std::size_t>(y % 2) * (n + 2) + 1];
    auto* below = &error[static_cast<std::size_t>((y + 1) % 2) * (n + 2) + 1];
    for (int x = -1; x <= n; ++x) below[x] = {0, 0, 0};
    for (int x = 0; x < n; ++x) {
      const Rgba& c = pic.at(x, y);
      if (Transparent(c)) continue;
      int want[3] = {c.r, c.g, c.b};
      Rgba adjusted = c;
      std::uint8_t* channel[3] = {&adjusted.r, &adjusted.g, &adjusted.b};
      for (int k = 0; k < 3; ++k) {
        if (diffuse) want[k] = std::clamp(want[k] + here[x][k] / 24, 0, 255);
        *channel[k] = static_cast<std::uint8_t>(want[k]);
      }
      std::uint8_t index = Nearest(adjusted, 1 << bits);
      out[static_cast<std::size_t>(y) * n + x] = index;
      if (!diffuse) continue;
      for (int k = 0; k < 3; ++k) {
        int e = want[k] - kPalette[index][k];
        here[x + 1][k] += e * 7;
        below[x - 1][k] += e * 3;
        below[x][k] += e * 5;
        below[x + 1][k] += e * 1;
      }
    }
  }
  return out;
}

struct Format {
  int size;
  int bits;
};

std::size_t ImageBytes(Format f) {
  std::size_t colourStride = ((static_cast<std::size_t>(f.size) * f.bits + 31) / 32) * 4;
  std::size_t maskStride = ((static_cast<std::size_t>(f.size) + 31) / 32) * 4;
  std::size_t palette = f.bits <= 8 ? (std::size_t{1} << f.bits) * 4 : 0;
  return 40 + palette + (colourStride + maskStride) * f.size;
}

Bytes EncodeImage(const Picture& pic, int bits) {
  const int n = pic.size;
  const std::size_t colourStride = ((static_cast<std::size_t>(n) * bits + 31) / 32) * 4;
  const std::size_t maskStride = ((static_cast<std::size_t>(n) + 31) / 32) * 4;
  Bytes b;
  Put32(b, 40);
  Put32(b, n);
  Put32(b, 2 * n);
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, 0);  // uncompressed
  Put32(b, static_cast<std::uint32_t>((colourStride + maskStride) * n));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  if (bits <= 8) {
    for (int i = 0; i < (1 << bits); ++i) {
      b.push_back(kPalette[i][2]);
      b.push_back(kPalette[i][1]);
      b.push_back(kPalette[i][0]);
      b.push_back(0);
    }
  }
  const std::vector<std::uint8_t> indices = bits <= 8 ? Quantise(pic, bits) : std::vector<std::uint8_t>{};
  for (int y = n - 1; y >= 0; --y) {
    Bytes row(colourStride, 0);
    for (int x = 0; x < n; ++x) {
      const Rgba& c = pic.at(x, y);
      if (bits == 32) {
        row[x * 4 + 0] = c.b;
        row[x * 4 + 1] = c.g;
        row[x * 4 + 2] = c.r;
        row[x * 4 + 3] = c.a;
        continue;
      }
      std::uint8_t index = indices[static_cast<std::size_t>(y) * n + x];
      if (bits == 8) {
        row[x] = index;
      } else {
        row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  for (int y = n - 1; y >= 0; --y) {
    Bytes row(maskStride, 0);
    for (int x = 0; x < n; ++x)
      if (Transparent(pic.at(x, y))) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

Bytes MakeIcon(const Motif& motif, const std::vector<Format>& formats) {
  std::vector<Bytes> images;
  for (Format f : formats) {
    Bytes image = EncodeImage(Render(motif, f.size), f.bits);
    if (image.size() != ImageBytes(f)) throw std::runtime_error("icon image size mismatch");
    images.push_back(std::move(image));
  }
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(formats.size()));
  std::size_t offset = 6 + 16 * formats.size();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const Format f = formats[i];
    b.push_back(static_cast<std::uint8_t>(f.size == 256 ? 0 : f.size));
    b.push_back(static_cast<std::uint8_t>(f.size == 256 ? 0 : f.size));
    b.push_back(static_cast<std::uint8_t>(f.bits == 4 ? 16 : 0));
    b.push_back(0);
    Put16(b, 1);
    Put16(b, f.bits);
    Put32(b, static_cast<std::uint32_t>(images[i].size()));
    Put32(b, static_cast<std::uint32_t>(offset));
    offset += images[i].size();
  }
  for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

// ---------------------------------------------------------------------------
// PNG for the desktop's icon theme. Stored (uncompressed) deflate blocks keep
// the bytes independent of any zlib version.

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutChunk(Bytes& png, const char* type, const Bytes& data) {
  Put32BigEndian(png, static_cast<std::uint32_t>(data.size()));
  Bytes body;
  PutTag(body, type);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32BigEndian(png, Crc32(body.data(), body.size()));
}

Bytes EncodePng(const Picture& pic) {
  Bytes raw;
  for (int y = 0; y < pic.size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < pic.size; ++x) {
      const Rgba& c = pic.at(x, y);
      raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
    }
  }
  Bytes z{0x78, 0x01};
  std::uint32_t a = 1, bsum = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    bsum = (bsum + a) % 65521;
  }
  for (std::size_t pos = 0; pos < raw.size();) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    Put16(z, static_cast<std::uint32_t>(n));
    Put16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  Put32BigEndian(z, (bsum << 16) | a);

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32BigEndian(ihdr, static_cast<std::uint32_t>(pic.size));
  Put32BigEndian(ihdr, static_cast<std::uint32_t>(pic.size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

bool WriteFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "vadrelle-assets-gen: cannot write %s\n", path.string().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vadrelle-assets-gen OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  // The menu icons: the image library shows only their 16 x 16 32-bit image,
  // the other depths are there for any other reader of the files.
  const std::vector<Format> menuLayout = {{16, 4}, {32, 4}, {48, 4}, {16, 8}, {16, 32}};
  const std::vector<Format> toolLayout = {{16, 4}, {32, 4}, {48, 4}, {16, 8}, {32, 8}, {16, 32}, {32, 32}};
  const std::vector<Format> appLayout = {{256, 32}, {16, 4}, {32, 4}, {48, 4},
                                         {16, 8},   {32, 8}, {16, 32}, {32, 32}};

  bool ok = true;
  try {
    ok &= WriteFile(dir / "chime.wav", MakeChime());
    ok &= WriteFile(dir / "help.ico", MakeIcon(HelpMotif, menuLayout));
    ok &= WriteFile(dir / "donate.ico", MakeIcon(DonateMotif, menuLayout));
    ok &= WriteFile(dir / "tool.ico", MakeIcon(ToolMotif, toolLayout));
    ok &= WriteFile(dir / "vadrelle.ico", MakeIcon(AppMotif, appLayout));
    ok &= WriteFile(dir / "vadrelle-256.png", EncodePng(Render(AppMotif, 256)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vadrelle-assets-gen: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
