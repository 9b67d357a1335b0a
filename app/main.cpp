#include "app/shell.h"
#include "platform/gui/gui.h"

int main(int argc, char** argv) {
  // The program takes no arguments; the toolkit still sees its own.
  if (!gui::Init(argc, argv)) return 1;
  return vad::RunProgram();
}
