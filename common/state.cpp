#include "common/state.h"

namespace vad {

ProgramState g;

}  // namespace vad
