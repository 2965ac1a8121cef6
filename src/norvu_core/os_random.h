// The operating system's random source: getrandom(2), falling back to /dev/urandom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace norvu_core {

// Fills `size` bytes at `out` with entropy, or returns the system's description of the failure.
std::expected<void, std::string> fill_os_random(void* out, std::size_t size);

// A 64-bit value from the operating system's random source; faults if the source fails.
std::uint64_t os_random_u64();

}  // namespace norvu_core
