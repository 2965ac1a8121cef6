/*
 * Formats one search hit as a single display line.
 */
#include "norvu_ir/search/result.h"

#include "norvu_core/float_text.h"

namespace norvu_ir {

std::string to_string(const SearchResult& result) {
  std::string text = "#";
  // The stored rank counts from 0 and the line shows it from 1, so rank 0 prints "#1".
  text.append(std::to_string(result.rank + 1)).append(" [").append(result.document.id()).append("] ");
  text.append(result.document.title()).append(" (score: ");
  text.append(norvu_core::format_three_decimals(result.score)).append(")");
  return text;
}

}  // namespace norvu_ir
