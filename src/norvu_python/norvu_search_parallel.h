// The Python class NorvuSearchParallel: a BM25 text search engine that also answers whole lists of
// queries at once on the worker pool.
#pragma once

#include "norvu_parallel/parallel_search.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyNorvuSearchParallel {
  using Payload = norvu_parallel::NorvuSearchParallel;
  static const ClassSpec spec;
};

}  // namespace norvu_python
