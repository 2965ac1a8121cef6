// The Python class BM25Params: a read-only pair of BM25 parameters.
#pragma once

#include "norvu_ir/bm25/params.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyBM25Params {
  using Payload = norvu_ir::BM25Params;
  static const ClassSpec spec;
};

// The parameters k1=1.5 and b=0.75 of BM25Params and of the text engines' constructors.
inline constexpr Param kK1Param{"k1", 1.5};
inline constexpr Param kBParam{"b", 0.75};

// The pair from the arguments bound to kK1Param and kBParam, each through the interpreter's float
// conversion, rounded to 32 bits, k1 first.
norvu_ir::BM25Params bm25_params_from(const BoundArg& k1, const BoundArg& b);

}  // namespace norvu_python
