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
  std::string text;        // one or more of a-z, 0-9
  std::uint64_t position;  // ordinal among all matches, stop words included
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
//
// A run of word bytes that is already lower-case and not joined to a Kelvin sign is handed out as a view
// into `text`; only other runs are assembled, lower-cased, in a buffer.
template <class OnWord>
void for_each_word(std::string_view text, OnWord&& on_word) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::string joined;  // the word so far, while a Kelvin sign joins runs or a run needs lower-casing
  auto append_lowered = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) joined.push_back(detail::kWordByte.value[bytes[k]]);
  };
  auto emit_joined = [&] {
    if (!joined.empty()) on_word(std::string_view(joined));
    joined.clear();
  };
  std::size_t i = 0;
  while (i < size) {
    const std::size_t begin = i;
    unsigned char changed = 0;  // non-zero when the run holds a capital
    while (i < size && detail::kWordByte.value[bytes[i]] != 0) {
      changed |= static_cast<unsigned char>(bytes[i] ^ detail::kWordByte.value[bytes[i]]);
      ++i;
    }
    if (i + 2 < size && bytes[i] == 0xE2 && bytes[i + 1] == 0x84 && bytes[i + 2] == 0xAA) {
      append_lowered(begin, i);
      joined.push_back('k');  // KELVIN SIGN lower-cases to ASCII k and joins the word
      i += 3;
      continue;
    }
    if (i + 1 < size && bytes[i] == 0xC4 && bytes[i + 1] == 0xB0) {
      append_lowered(begin, i);
      joined.push_back('i');  // CAPITAL I WITH DOT ABOVE: i, then a combining dot that separates
      emit_joined();
      i += 2;
      continue;
    }
    if (joined.empty() && changed == 0) {
      if (i > begin) on_word(std::string_view(text.data() + begin, i - begin));
    } else {
      append_lowered(begin, i);
      emit_joined();
    }
    if (i < size) ++i;  // a separating byte; continuation bytes never look like the two leads above
  }
  emit_joined();  // a word that ends the text after a Kelvin sign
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
