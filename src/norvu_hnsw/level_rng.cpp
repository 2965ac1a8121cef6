/*
 * Seeds and steps a Xoshiro256++ generator, and turns one of its 64-bit outputs into a node level.
 * The seeds come from raw bytes, from a u64 expanded by PCG32 steps, or from the OS; all three go
 * through from_seed_bytes.
 */
#include "norvu_hnsw/level_rng.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "norvu_core/fault.h"
#include "norvu_core/os_random.h"

namespace norvu_hnsw {

Xoshiro256pp Xoshiro256pp::from_seed_bytes(std::span<const std::uint8_t, 32> bytes) {
  std::array<std::uint64_t, 4> state;
  std::memcpy(state.data(), bytes.data(), bytes.size());  // x86-64 is little-endian
  // An all-zero state is a fixed point of next_u64, where every word stays zero forever, so it is
  // replaced by a fixed nonzero state.
  if (state == std::array<std::uint64_t, 4>{}) {
    state = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL};
  }
  return Xoshiro256pp(state);
}

Xoshiro256pp Xoshiro256pp::seed_from_u64(std::uint64_t seed) {
  std::array<std::uint8_t, 32> bytes;
  std::uint64_t state = seed;
  for (std::size_t chunk = 0; chunk < 8; ++chunk) {
    state = state * 6364136223846793005ULL + 11634580027462260723ULL;
    // Each step advances a 64-bit LCG and emits 4 bytes, rotated by the state's top 5 bits; eight
    // steps fill the 32 seed bytes.
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const std::uint32_t output = std::rotr(xorshifted, static_cast<int>(state >> 59));
    std::memcpy(bytes.data() + 4 * chunk, &output, 4);
  }
  return from_seed_bytes(bytes);
}

Xoshiro256pp Xoshiro256pp::from_entropy() {
  std::array<std::uint8_t, 32> bytes;
  if (auto filled = norvu_core::fill_os_random(bytes.data(), bytes.size()); !filled) {
    norvu_core::fault("from_entropy failed: " + filled.error());
  }
  return from_seed_bytes(bytes);
}

std::uint64_t Xoshiro256pp::next_u64() {
  const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = std::rotl(s_[3], 45);
  return result;
}

std::uint64_t level_from_draw(std::uint64_t x, double level_mult) {
  // The top 53 bits give u in [0, 1). With level_mult 0.5, u = 0.25 gives 0.69, which is level 0,
  // and u = 0.01 gives 2.30, which is level 2. The 1e-300 floor keeps u = 0 from making log return
  // -infinity.
  const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
  const double level = (-std::log(std::max(u, 1e-300))) * level_mult;
  // Saturating conversion: negative or NaN gives 0, 2^64 and above the largest value.
  const std::uint64_t truncated = !(level > 0.0)      ? 0
                                  : level >= 0x1.0p64 ? UINT64_MAX
                                                      : static_cast<std::uint64_t>(level);
  return std::min(truncated, kMaxLevel);
}

}  // namespace norvu_hnsw
