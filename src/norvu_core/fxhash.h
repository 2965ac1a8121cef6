// FxHash: the small, unkeyed, deterministic hash of the engines' maps and sets.
//
// Each step rotates the state left by 5 bits, XORs in the next word and multiplies by
// 0x517cc1b727220a95. A string is fed as 8-byte little-endian words, then a 4-, 2- and 1-byte tail,
// then the byte 0xff; an integer key as one word. The same keys give the same hashes in every run.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace norvu_core {

class FxHasher {
 public:
  void add_word(std::uint64_t word) { state_ = (std::rotl(state_, 5) ^ word) * kSeed; }

  void add_bytes(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) add_word(load<std::uint64_t>(p));
    if (n >= 4) add_word(load<std::uint32_t>(p)), p += 4, n -= 4;
    if (n >= 2) add_word(load<std::uint16_t>(p)), p += 2, n -= 2;
    if (n >= 1) add_word(static_cast<unsigned char>(*p));
  }

  void add_str(std::string_view text) {
    add_bytes(text);
    add_word(0xff);
  }

  std::uint64_t finish() const { return state_; }

 private:
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;

  template <class Word>
  static std::uint64_t load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);  // x86-64 is little-endian, as the hash requires
    return w;
  }

  std::uint64_t state_ = 0;
};

inline std::uint64_t fx_hash_str(std::string_view text) {
  FxHasher h;
  h.add_str(text);
  return h.finish();
}

inline std::uint64_t fx_hash_u64(std::uint64_t key) {
  FxHasher h;
  h.add_word(key);
  return h.finish();
}

// Hash functor for std::unordered_map / std::unordered_set keyed on strings or integers.
struct FxHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return fx_hash_str(s); }
  std::size_t operator()(const std::string& s) const { return fx_hash_str(s); }
  std::size_t operator()(std::uint64_t k) const { return fx_hash_u64(k); }
};

}  // namespace norvu_core
