// Text analysis: the same steps for documents and queries, so that query terms meet indexed terms.
//
// A text is lower-cased by the full Unicode mapping and split into the maximal runs of [a-z0-9]. Of
// the non-ASCII characters only two lower-case into word characters: the Kelvin sign (U+212A) becomes
// k and joins its word, the capital I with dot above (U+0130) becomes i followed by a combining dot,
// which ends the word. Everything else separates. A hand-written byte scanner gives exactly those runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvu_ir/text/stopwords.h"

namespace norvu_ir::text {

// One match of the word pattern in the lower-cased text.
struct Token {
  std::string text;         // one or more of a-z, 0-9
  std::uint64_t position;   // ordinal among all matches, stop words included
};

namespace detail {

// 'a'..'z' / '0'..'9' for the ASCII bytes that are word characters after lower-casing, 0 otherwise.
inline constexpr auto kWordByte = [] {
  struct Table {
    char value[256] = {};
  } table;
  for (int c = 'a'; c <= 'z'; ++c) table.value[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table.value[c] = static_cast<char>(c - 'A' + 'a');
  for (int c = '0'; c <= '9'; ++c) table.value[c] = static_cast<char>(c);
  return table;
}();

}  // namespace detail

// Calls on_word(std::string_view word) for every word of `text` in order, stop words included. The
// view is valid only during the call. `text` must be valid UTF-8.
template <class OnWord>
void for_each_word(std::string_view text, OnWord&& on_word) {
  std::string word;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  auto flush = [&] {
    if (!word.empty()) {
      on_word(std::string_view(word));
      word.clear();
    }
  };
  for (std::size_t i = 0; i < size;) {
    const unsigned char byte = bytes[i];
    if (const char c = detail::kWordByte.value[byte]) {
      word.push_back(c);
      ++i;
    } else if (byte == 0xE2 && i + 2 < size && bytes[i + 1] == 0x84 && bytes[i + 2] == 0xAA) {
      word.push_back('k');  // KELVIN SIGN lower-cases to ASCII k
      i += 3;
    } else if (byte == 0xC4 && i + 1 < size && bytes[i + 1] == 0xB0) {
      word.push_back('i');  // LATIN CAPITAL I WITH DOT ABOVE: i, then a combining dot that separates
      flush();
      i += 2;
    } else {
      flush();
      ++i;
    }
  }
  flush();
}

// Calls on_term(std::string_view term) for every word of `text` that is not a stop word, in order.
template <class OnTerm>
void for_each_term(std::string_view text, OnTerm&& on_term) {
  for_each_word(text, [&](std::string_view word) {
    if (!is_stop_word(word)) on_term(word);
  });
}

// Every match of the word pattern in the lower-cased text, in text order.
std::vector<Token> tokenize(std::string_view text);

// The terms of `text`: its words in order, repeats kept, stop words dropped.
std::vector<std::string> preprocess_text(std::string_view text);

}  // namespace norvu_ir::text
