// The save chime: a two-stroke click, 8000 Hz, 16-bit stereo, 3275 frames.
#pragma once

#include "tools/encoders.h"

namespace assets_gen {

// The complete chime.wav.
Bytes MakeChimeWav();

}  // namespace assets_gen
