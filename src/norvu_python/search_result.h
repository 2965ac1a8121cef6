// The Python class SearchResult: one hit of a text search, read-only; only searches make them.
#pragma once

#include <vector>

#include "norvu_ir/search/result.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PySearchResult {
  using Payload = norvu_ir::SearchResult;
  static const ClassSpec spec;

  // A new SearchResult object that takes `result` over (its document is not copied again).
  static PyRef into_py(norvu_ir::SearchResult result);
  // A new list of new SearchResult objects, one per result, in order; each result is moved in.
  static PyRef into_py_list(std::vector<norvu_ir::SearchResult> results);
};

}  // namespace norvu_python
