/*
 * Collects the words or terms that the header's scanners yield into owned strings.
 */
#include "norvu_ir/text/tokenizer.h"

namespace norvu_ir::text {

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  for_each_word(text, [&](std::string_view word) {
    // The size is read before the push, so the first word gets position 0.
    tokens.push_back(Token{std::string(word), tokens.size()});
  });
  return tokens;
}

std::vector<std::string> preprocess_text(std::string_view text) {
  std::vector<std::string> terms;
  for_each_term(text, [&](std::string_view term) { terms.emplace_back(term); });
  return terms;
}

}  // namespace norvu_ir::text
