// vadrelle-crop: the cropper's cut-and-save path without the window.
//
//   vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT
//   vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT
//
// INPUT is recognised by its content. OUTPUT is a PNG file when its name ends
// in ".png" in any letter case, otherwise a JPEG file at quality 90.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/image/codec.h"

namespace {

constexpr const char* kUsage =
    "usage: vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT | vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT";

int failWith(const std::string& message) {
  std::fprintf(stderr, "vadrelle-crop: %s\n", message.c_str());
  return 1;
}

// The whole argument must be the number: "12px", " 12" and "" are refused.
bool parseInt(std::string_view s, int& out) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, out);
  return !s.empty() && ec == std::errc{} && ptr == end;
}

bool parseCoordinate(const char* name, std::string_view s, int& out, std::string& error) {
  if (parseInt(s, out)) return true;
  error = std::string(name) + " is not a whole number: '" + std::string(s) + "'";
  return false;
}

bool parseSize(const char* name, std::string_view s, int& out, std::string& error) {
  if (parseInt(s, out) && out >= 1 && out <= vimg::kMaxDimension) return true;
  error = std::string(name) + " must be a whole number from 1 to " + std::to_string(vimg::kMaxDimension) + ": '" +
          std::string(s) + "'";
  return false;
}

// The save dialog's rule: the text after the last "." of the name's last
// part, compared without regard to letter case.
bool namesPng(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(file.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "png";
}

int save(const vimg::Image& img, const std::string& output) {
  vimg::Error err = vimg::Error::None;
  const bool ok = namesPng(output) ? vimg::savePng(img, output, &err) : vimg::saveJpeg(img, output, 9, &err);
  if (!ok) return failWith("cannot write " + output + ": " + vimg::errorMessage(err));
  return 0;
}

vimg::Image load(const std::string& input, std::string& error) {
  vimg::Error err = vimg::Error::None;
  vimg::Image img = vimg::loadFile(input, &err);
  if (img.isNull()) error = "cannot load " + input + ": " + vimg::errorMessage(err);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc == 6 && std::string_view(argv[1]) == "--resize") {
    int w = 0, h = 0;
    if (!parseSize("WIDTH", argv[2], w, error) || !parseSize("HEIGHT", argv[3], h, error)) return failWith(error);
    const vimg::Image src = load(argv[4], error);
    if (src.isNull()) return failWith(error);
    const vimg::Image out = vimg::resizeSmooth(src, w, h);
    if (out.isNull()) return failWith("cannot resize: " + std::string(vimg::errorMessage(vimg::Error::NoMemory)));
    return save(out, argv[5]);
  }
  if (argc != 7 || std::string_view(argv[1]).starts_with("--")) return failWith(kUsage);
  int x = 0, y = 0, w = 0, h = 0;
  if (!parseCoordinate("X", argv[2], x, error) || !parseCoordinate("Y", argv[3], y, error) ||
      !parseSize("WIDTH", argv[4], w, error) || !parseSize("HEIGHT", argv[5], h, error))
    return failWith(error);
  const vimg::Image src = load(argv[1], error);
  if (src.isNull()) return failWith(error);
  const vimg::Image out = vimg::grab(src, x, y, w, h);
  if (out.isNull()) return failWith("cannot cut the rectangle: " + std::string(vimg::errorMessage(vimg::Error::NoMemory)));
  return save(out, argv[6]);
}
