// The Python class NorvuSearch: a BM25 text search engine over its own copy of a corpus.
#pragma once

#include "norvu_ir/search/engine.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyNorvuSearch {
  using Payload = norvu_ir::NorvuSearch;
  static const ClassSpec spec;
};

}  // namespace norvu_python
