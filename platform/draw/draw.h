// Drawing blocks on canvases: Start, draw, Stop; the canvas shows the result
// as soon as the block stops.
#pragma once

#include <cstdint>
#include <string>

namespace draw {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

bool Start(int gadget);  // false when the canvas does not exist
void Stop();

void SolidMode();    // boxes filled, text opaque on the back colour
void OutlineMode();  // boxes as a one-pixel border

// Box of corner (x, y) and size w x h; a negative w or h moves the corner by
// that amount and uses its magnitude. Clipped to the canvas.
void Box(int x, int y, int w, int h, Rgb colour);
// The picture of an image slot at its own size; colour channels copied, alpha
// ignored. On a screen of more than one device pixel per pixel, the canvas
// shows `sharpSlot` (the full-size picture the slot's picture was made from)
// resampled to the device resolution over that area instead, except where
// later drawing covers it; the canvas's own pixels stay those of `slot`.
void Image(int slot, int x, int y, int sharpSlot = -1);
void Text(int x, int y, const std::string& text, Rgb front, Rgb back);

// The button font ("Microsoft Sans Serif" 12 pt, or the nearest face here).
bool LoadButtonFont();
void FreeButtonFont();
void UseButtonFont();
bool ButtonFontLoaded();  // between LoadButtonFont and FreeButtonFont
int TextWidth(const std::string& text);
int TextHeight();  // ascent + descent

}  // namespace draw
