// The BM25 parameter pair.
#pragma once

#include <string>

namespace norvu_ir {

// k1: term-frequency saturation; b: document-length normalisation. No range is enforced: negative,
// zero, infinite and NaN values are used as they are. The Python layer's defaults are 1.5 and 0.75.
struct BM25Params {
  float k1;
  float b;
};

// "BM25(k1=1.5, b=0.75)": each value in the shortest positional form (norvu_core::format_shortest).
std::string to_string(const BM25Params& params);

}  // namespace norvu_ir
