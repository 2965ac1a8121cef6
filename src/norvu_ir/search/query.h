// One query in flight: its raw text and its terms. Made and dropped within one search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norvu_ir/text/tokenizer.h"

namespace norvu_ir {

struct QueryState {
  std::string query;               // a copy of the raw query text
  std::vector<std::string> terms;  // preprocess_text(query): in text order, repeats kept

  static QueryState from_text(std::string_view text) {
    QueryState state{std::string(text), {}};
    state.terms = text::preprocess_text(state.query);
    return state;
  }
};

}  // namespace norvu_ir
