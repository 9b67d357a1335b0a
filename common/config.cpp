/*
 * Builds the web address the build defines into one string on first call, then reuses it.
 */
#include "common/config.h"

#ifndef VADRELLE_WEB_ADDRESS
#error "VADRELLE_WEB_ADDRESS comes from the build configuration"
#endif

namespace vad {

const std::string& WebAddress() {
  static const std::string address = VADRELLE_WEB_ADDRESS;
  return address;
}

}  // namespace vad
