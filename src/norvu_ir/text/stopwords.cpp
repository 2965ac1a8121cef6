/*
 * Holds the fixed stop-word list and answers membership questions for text analysis.
 */
#include "norvu_ir/text/stopwords.h"

#include <array>

namespace norvu_ir::text {
namespace {

constexpr std::array<std::string_view, 37> kStopWords = {
    "a",    "an",    "and",  "are", "as",  "at",   "be",  "by",   "for",   "from", "has",  "he",   "in",
    "is",   "it",    "its",  "of",  "on",  "that", "the", "to",   "was",   "will", "with", "this", "they",
    "them", "their", "have", "but", "not", "or",   "can", "been", "which", "than", "when",
};

// The longest entries, such as "their" and "which", have five letters, so a longer word cannot
// match.
constexpr std::size_t kLongestStopWord = 5;

}  // namespace

const StopWordSet& stop_words() {
  // A function-local static is initialised exactly once, even when threads race on first use.
  static const StopWordSet set = [] {
    StopWordSet words;
    words.reserve(kStopWords.size());
    for (const std::string_view word : kStopWords) words.insert(word);
    return words;
  }();
  return set;
}

bool is_stop_word(std::string_view word) {
  // Most terms are longer than any stop word; they skip the hash lookup.
  return word.size() <= kLongestStopWord && stop_words().contains(word);
}

}  // namespace norvu_ir::text
