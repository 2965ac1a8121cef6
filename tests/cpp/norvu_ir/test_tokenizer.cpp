#include "norvu_ir/text/tokenizer.h"

#include <gtest/gtest.h>

#include <thread>

namespace norvu_ir::text {
namespace {

using Terms = std::vector<std::string>;

TEST(PreprocessText, Cases) {
  struct Case {
    std::string text;
    Terms terms;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n,.;!?-_'", {}},
      {"the and of a", {}},
      {"Introduction to Category Theory", {"introduction", "category", "theory"}},
      {"structure-preserving", {"structure", "preserving"}},
      {"O(V + E)", {"o", "v", "e"}},
      {"a1 a 42 x_y don't", {"a1", "42", "x", "y", "don", "t"}},
      {"map map MAP", {"map", "map", "map"}},
      {"caf\u00e9au lait", {"caf", "au", "lait"}},            // accented letter separates
      {"\u212Aelvin \u212A", {"kelvin", "k"}},                // Kelvin sign joins as k
      {"\u0130stanbul D\u0130R", {"i", "stanbul", "di", "r"}},  // dotted I: i, then a separator
      {"\u00c9COLE \u03a3\u039f\u03a6\u0399\u0391 na\u00efve", {"cole", "na", "ve"}},
      {"ABCxyz019", {"abcxyz019"}},
  };
  for (const Case& c : cases) EXPECT_EQ(preprocess_text(c.text), c.terms) << c.text;
}

TEST(Tokenize, PositionsCountStopWords) {
  const std::vector<Token> tokens = tokenize("The cat and the hat");
  ASSERT_EQ(tokens.size(), 5u);
  for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(tokens[i].position, i);
  EXPECT_EQ(tokens[0].text, "the");
  EXPECT_EQ(preprocess_text("The cat"), Terms{"cat"});
}

TEST(StopWords, ExactlyTheThirtySevenWords) {
  EXPECT_EQ(STOP_WORDS().size(), 37u);
  for (const char* word : {"a", "when", "which", "their", "its", "been"}) EXPECT_TRUE(is_stop_word(word)) << word;
  for (const char* word : {"", "A", "the ", "thee", "whence", "it's"}) EXPECT_FALSE(is_stop_word(word)) << word;
}

TEST(StopWords, BuiltOnceWhenThreadsRace) {
  std::vector<const StopWordSet*> seen(8);
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &STOP_WORDS(); });
  threads.clear();
  for (const StopWordSet* set : seen) EXPECT_EQ(set, seen[0]);
}

}  // namespace
}  // namespace norvu_ir::text
