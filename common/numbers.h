// The fixed numbers the program addresses its window, gadgets, menu items
// and image slots by.
#pragma once

namespace vad {

inline constexpr int kMainWindow = 0;

inline constexpr int kLoadButton = 1;
inline constexpr int kSaveButton = 2;
inline constexpr int kImageCanvas = 3;
inline constexpr int kStatusBar = 4;

inline constexpr int kMenuOpen = 5;
inline constexpr int kMenuQuit = 6;
inline constexpr int kMenuHelp = 7;
inline constexpr int kMenuDonate = 8;
inline constexpr int kMenuAbout = 9;

// Keys of the window that no menu item carries.
inline constexpr int kKeySave = 10;   // Ctrl+S: a click on the save button
inline constexpr int kKeyClear = 11;  // Escape: a right click on the canvas

inline constexpr int kStatusFirst = 0;
inline constexpr int kStatusSecond = 1;

inline constexpr int kSlotSource = 20;
inline constexpr int kSlotWorking = 21;
inline constexpr int kSlotDisplay = 22;
inline constexpr int kSlotCropped = 23;
inline constexpr int kSlotHelpIcon = 24;
inline constexpr int kSlotDonateIcon = 25;
inline constexpr int kSlotToolIcon = 27;

inline constexpr int kChimeSound = 0;

}  // namespace vad
