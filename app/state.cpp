#include "app/state.h"

namespace vad {

ProgramState g;

}  // namespace vad
