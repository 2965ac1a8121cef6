/*
 * Formats a BM25 parameter pair as readable text, each value in its shortest form.
 */
#include "norvu_ir/bm25/params.h"

#include "norvu_core/float_text.h"

namespace norvu_ir {

std::string to_string(const BM25Params& params) {
  return "BM25(k1=" + norvu_core::format_shortest(params.k1) +
         ", b=" + norvu_core::format_shortest(params.b) + ")";
}

}  // namespace norvu_ir
