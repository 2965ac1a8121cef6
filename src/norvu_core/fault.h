// Internal faults: broken preconditions and unreachable states.
//
// A fault is not a failure the caller can cause (those are values, see std::expected in the engines).
// It writes its message to standard error and throws `Fault`; the Python layer turns that into
// pyo3_runtime.PanicException so the process lives on.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace norvu_core {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& message) : std::runtime_error(message) {}
};

// Reports `message` on standard error, then throws Fault(message).
[[noreturn]] void fault(std::string_view message);

// fault(message) unless `condition` holds.
inline void fault_unless(bool condition, std::string_view message) {
  if (!condition) fault(message);
}

}  // namespace norvu_core
