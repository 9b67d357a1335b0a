#include "crop/save_name.h"

namespace vad {

std::string_view FilePart(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string LowerExtension(std::string_view path) {
  const std::string_view file = FilePart(path);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(file.substr(dot + 1));
  // Only ASCII letters: the bytes of a UTF-8 name's other characters stay.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string SuggestedSaveName(std::string_view loadedPath) {
  return "crop_" + std::string(FilePart(loadedPath));
}


}  // namespace vad
