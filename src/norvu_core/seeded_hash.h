// A randomly keyed string hash for maps whose iteration order must not be predictable: every
// default-constructed hasher draws a fresh key from the operating system, so every new map lists its
// entries in its own order; a copied map copies its hasher and so keeps its source's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "norvu_core/os_random.h"

namespace norvu_core {

class SeededHash {
 public:
  using is_transparent = void;
  SeededHash() : seed_(os_random_u64()) {}
  std::size_t operator()(std::string_view s) const { return XXH3_64bits_withSeed(s.data(), s.size(), seed_); }

 private:
  std::uint64_t seed_;
};

template <class Value>
using SeededStringMap = std::unordered_map<std::string, Value, SeededHash, std::equal_to<>>;
using SeededStringSet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

}  // namespace norvu_core
