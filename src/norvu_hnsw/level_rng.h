// The level generator: Xoshiro256++ seeded the way the index requires, and the level rule.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace norvu_hnsw {

class Xoshiro256pp {
 public:
  // The state read as four little-endian words from 32 bytes; all-zero bytes give the state that
  // SplitMix64 started from 0 yields.
  static Xoshiro256pp from_seed_bytes(std::span<const std::uint8_t, 32> bytes);
  // 32 seed bytes from eight PCG32 steps started at `seed`, then from_seed_bytes.
  static Xoshiro256pp seed_from_u64(std::uint64_t seed);
  // 32 seed bytes from the operating system; faults with "from_entropy failed: {}" if it fails.
  static Xoshiro256pp from_entropy();

  std::uint64_t next_u64();
  const std::array<std::uint64_t, 4>& state() const { return s_; }

 private:
  explicit Xoshiro256pp(std::array<std::uint64_t, 4> state) : s_(state) {}
  std::array<std::uint64_t, 4> s_;
};

// Highest level a node may get.
inline constexpr std::uint64_t kMaxLevel = 16;

// The level of a node from one generator output x: u = (x >> 11) * 2^-53,
// min(trunc(-ln(max(u, 1e-300)) * level_mult), 16).
std::uint64_t level_from_draw(std::uint64_t x, double level_mult);

}  // namespace norvu_hnsw
