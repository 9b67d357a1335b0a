// File-name rules of the save: the suggested name and the format chosen from
// the name the user typed.
#pragma once

#include <string>
#include <string_view>

namespace vad {

// The text after the last '\' or '/', or the whole path when it has neither.
std::string_view FilePart(std::string_view path);

// The text after the last '.' of the file part, lower-cased (A to Z only);
// empty when the file part has no '.'.
std::string LowerExtension(std::string_view path);

// "crop_" followed by the file part of the loaded file's path.
std::string SuggestedSaveName(std::string_view loadedPath);

}  // namespace vad
