// The 37 English stop words that text analysis drops.
#pragma once

#include <string_view>

#include "norvu_core/seeded_hash.h"

namespace norvu_ir::text {

using StopWordSet = std::unordered_set<std::string_view, norvu_core::SeededHash, std::equal_to<>>;

// The set, built once on first use (safely when threads race) and read-only afterwards.
const StopWordSet& stop_words();

// Exact byte equality with one of the 37 words.
bool is_stop_word(std::string_view word);

}  // namespace norvu_ir::text
