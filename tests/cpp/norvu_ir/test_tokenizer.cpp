/*
 * Checks the text tokenizer through its expected outputs. preprocess_text lower-cases, splits on
 * every non-word character and drops stop words. tokenize keeps stop words and numbers each token
 * by its place. A random-text test compares tokenize with a small reference splitter. The
 * stop-word set is fixed at 37 words, and stop_words() must give every thread the same object.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "norvu_ir/text/tokenizer.h"

namespace norvu_ir::text {
namespace {

using Terms = std::vector<std::string>;

TEST(PreprocessText, Cases) {
  struct Case {
    std::string text;
    Terms terms;
  };
  // Each case runs through preprocess_text, so the stop-word-only and separator-only inputs both
  // yield no terms, and repeated words are kept once per occurrence.
  const Case cases[] = {
      {"", {}},
      {" \t\n,.;!?-_'", {}},
      {"the and of a", {}},
      {"Introduction to Category Theory", {"introduction", "category", "theory"}},
      {"structure-preserving", {"structure", "preserving"}},
      {"O(V + E)", {"o", "v", "e"}},
      {"a1 a 42 x_y don't", {"a1", "42", "x", "y", "don", "t"}},
      {"map map MAP", {"map", "map", "map"}},
      {"caf\u00e9au lait", {"caf", "au", "lait"}},              // accented letter separates
      {"\u212Aelvin \u212A", {"kelvin", "k"}},                  // Kelvin sign joins as k
      {"\u0130stanbul D\u0130R", {"i", "stanbul", "di", "r"}},  // dotted I: i, then a separator
      {"\u00c9COLE \u03a3\u039f\u03a6\u0399\u0391 na\u00efve", {"cole", "na", "ve"}},
      {"ABCxyz019", {"abcxyz019"}},
  };
  // The streamed text names the failing case, because the table gives no other label.
  for (const Case& c : cases) EXPECT_EQ(preprocess_text(c.text), c.terms) << c.text;
}

// Lower-case by the two non-ASCII rules, turn every other non-word character into a space, split.
std::vector<std::string> reference_words(const std::string& text) {
  std::string lowered;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (text.compare(i, 3, "\u212A") == 0)
      lowered += 'k', i += 2;
    else if (text.compare(i, 2, "\u0130") == 0)
      lowered += "i ", i += 1;
    else if (std::isalnum(c) && c < 0x80)
      lowered += static_cast<char>(std::tolower(c));
    else
      lowered += ' ';
  }
  std::vector<std::string> words;
  std::string word;
  // The appended space flushes the last word. For "ab", the final space pushes "ab", and
  // std::exchange empties word for the next one.
  for (const char c : lowered + ' ') {
    if (c != ' ')
      word += c;
    else if (!word.empty())
      words.push_back(std::exchange(word, ""));
  }
  return words;
}

// The pieces mix ASCII, multi-byte letters and symbols, and a mixed-case pair, so random joins
// also land separators inside and between words.
TEST(Tokenize, AgreesWithAReferenceOnRandomTexts) {
  const char* const pieces[] = {"a",      "Z",      "7",      " ",          "-", "\u212A",
                                "\u0130", "\u00e9", "\u20ac", "\U0001F600", "Ab"};
  // A fixed seed makes any failing text repeat on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // rng() % 12 gives 0 to 11 pieces, so the empty text is among the inputs.
    for (int n = rng() % 12; n > 0; --n) text += pieces[rng() % std::size(pieces)];
    std::vector<std::string> words;
    for (const Token& token : tokenize(text)) words.push_back(token.text);
    ASSERT_EQ(words, reference_words(text)) << text;
  }
}

// Positions count stop words. "The cat and the hat" numbers its tokens 0 to 4, even though
// preprocess_text keeps only the non-stop words.
TEST(Tokenize, PositionsCountStopWords) {
  const std::vector<Token> tokens = tokenize("The cat and the hat");
  ASSERT_EQ(tokens.size(), 5u);
  for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(tokens[i].position, i);
  EXPECT_EQ(tokens[0].text, "the");
  EXPECT_EQ(preprocess_text("The cat"), Terms{"cat"});
}

// Lookup is exact and case-sensitive: "A", a trailing space, a longer word and an apostrophe form
// are all refused.
TEST(StopWords, ExactlyTheThirtySevenWords) {
  EXPECT_EQ(stop_words().size(), 37u);
  for (const char* word : {"a", "when", "which", "their", "its", "been"})
    EXPECT_TRUE(is_stop_word(word)) << word;
  for (const char* word : {"", "A", "the ", "thee", "whence", "it's"})
    EXPECT_FALSE(is_stop_word(word)) << word;
}

// Eight threads race to the first call. Every returned address must be the same, so the set is
// built once.
TEST(StopWords, BuiltOnceWhenThreadsRace) {
  std::vector<const StopWordSet*> seen(8);
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &stop_words(); });
  // Clearing the vector joins each jthread before seen is read. Each thread writes only its own
  // slot.
  threads.clear();
  for (const StopWordSet* set : seen) EXPECT_EQ(set, seen[0]);
}

}  // namespace
}  // namespace norvu_ir::text
