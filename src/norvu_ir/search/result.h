// One hit of a text search.
#pragma once

#include <cstdint>
#include <string>

#include "norvu_ir/document.h"

namespace norvu_ir {

// Owns its copy of the matched document; nothing in it refers back to the engine.
struct SearchResult {
  Document document;
  float score;         // the document's BM25 score for the query
  std::uint64_t rank;  // position in the result list, from 0
};

// "#{rank + 1} [{id}] {title} (score: {score with three decimals})", id and title as they are.
std::string to_string(const SearchResult& result);

}  // namespace norvu_ir
