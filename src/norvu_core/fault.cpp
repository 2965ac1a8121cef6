/*
 * Reports a fault on flushed standard error before throwing, so the message is never lost.
 */
#include "norvu_core/fault.h"

#include <cstdio>

namespace norvu_core {

void fault(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  throw Fault(std::string(message));
}

}  // namespace norvu_core
