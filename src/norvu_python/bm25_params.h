// The Python class BM25Params: a read-only pair of BM25 parameters.
#pragma once

#include "norvu_ir/bm25/params.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyBM25Params {
  using Payload = norvu_ir::BM25Params;
  static const ClassSpec spec;

  // The pair from the optional arguments `k1` and `b` (null when not given: 1.5 and 0.75), each
  // through the interpreter's float conversion, rounded to 32 bits, k1 first.
  static norvu_ir::BM25Params from_args(PyObject* k1, PyObject* b);
};

}  // namespace norvu_python
