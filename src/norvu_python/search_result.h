// The Python class SearchResult: one hit of a text search, read-only; only searches make them.
#pragma once

#include <vector>

#include "norvu_ir/search/result.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PySearchResult {
  using Payload = norvu_ir::SearchResult;
  static const ClassSpec spec;
};

// A new list of new SearchResult objects, one per result, in order; each result is moved in (its
// document is not copied again).
PyRef py_search_results(std::vector<norvu_ir::SearchResult> results);

}  // namespace norvu_python
