// Plays the built-in chime the way a save does, three times, with the
// calling thread asleep while it sounds; then frees the output. Prints
// whether sound output started.
#include <chrono>
#include <cstdio>
#include <thread>

#include "assets/assets.h"
#include "platform/gui/gui.h"
#include "platform/sound/sound.h"

int main(int argc, char** argv) {
  if (!gui::Init(argc, argv)) return 2;
  if (!sound::InitSound()) {
    std::puts("no output");
    return 3;
  }
  if (!sound::CatchSound(0, assets::ChimeWav())) return 4;
  for (int i = 0; i < 3; ++i) {
    sound::PlaySound(0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(406));
    sound::StopSound(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  sound::FreeSounds();
  std::puts("played");
  sound::EndProcess(0);
}
