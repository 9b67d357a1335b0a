#include "platform/image/write/save_format.h"

#include <string>

namespace vimg {

bool SavesAsPng(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(file.substr(dot + 1));
  // Only ASCII letters: the bytes of a UTF-8 name's other characters stay.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "png";
}

}  // namespace vimg
