// Program-wide values, cleared to zero at start-up and reached directly by
// every part of the program.
#pragma once

#include <cstdint>
#include <string>

namespace vad {

// The layout limits derived once from the screen at start-up; everything
// later sized against the screen reads them from here.
struct SizeLimits {
  int maxWindowWidth = 0;
  int maxWindowHeight = 0;
  int buttonHeight = 0;
  int chromeHeight = 0;  // 2 x button height + the menu bar's height
  int maxCanvasWidth = 0;
  int maxDisplayHeight = 0;
  // The largest preview whose window stays inside the usable desktop, its
  // frame included; 0 where that is not known (no bound then).
  int roomWidth = 0;
  int roomHeight = 0;
};

struct ProgramState {
  // Shell, set once at start-up.
  int taskbarHeight = 0;        // 0..255
  int desktopWidth = 0;
  int usableDesktopHeight = 0;
  std::string versionSuffix;
  SizeLimits limits;
  std::uint8_t quit = 0;
  std::uint8_t soundAvailable = 0;

  // Cropping workflow.
  std::string loadedFilePath;
  std::int32_t previewWidth = 0;
  std::int32_t previewHeight = 0;
  float previewScale = 0.0f;
  std::int32_t frameStartX = 0, frameStartY = 0;
  std::int32_t frameCurrentX = 0, frameCurrentY = 0;
  std::int32_t grabOriginX = 0, grabOriginY = 0;
  std::int32_t realFrameWidth = 0, realFrameHeight = 0;
  std::uint8_t selectionPresent = 0;
};

extern ProgramState g;

inline void ClearProgramState() { g = ProgramState{}; }

}  // namespace vad
