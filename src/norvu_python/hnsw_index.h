// The Python class HnswIndex: one vector index per object, filled and queried from numpy float32 arrays,
// saved to and loaded from the index file. Every vector index error reaches Python as RuntimeError
// carrying the error's message.
#pragma once

#include "norvu_hnsw/index.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyHnswIndex {
  using Payload = norvu_hnsw::HnswIndex;
  static const ClassSpec spec;
};

}  // namespace norvu_python
