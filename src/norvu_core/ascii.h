// ASCII case folding for the keywords the library reads from users (metric names, switch values).
#pragma once

#include <algorithm>
#include <string_view>

namespace norvu_core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` spells the lower-case word `lower` without regard to ASCII case.
constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char t, char l) { return ascii_lower(t) == l; });
}

}  // namespace norvu_core
