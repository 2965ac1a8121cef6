// The BM25 arithmetic, one rounded 32-bit float operation per step in a fixed order: the last bit of a
// score depends on that order, and scores are compared and printed from their bits.
#pragma once

#include <cstdint>

#include "norvu_ir/bm25/params.h"

namespace norvu_ir {

// K = ((dl / avg_doc_length) * b + (1 - b)) * k1, given r = dl / avg_doc_length.
inline float length_factor(float length_ratio, const BM25Params& params) {
  float l = length_ratio * params.b;
  l = l + (1.0f - params.b);
  return l * params.k1;
}

// A document's K from its length.
inline float length_factor(std::uint32_t doc_length, float avg_doc_length, const BM25Params& params) {
  return length_factor(static_cast<float>(doc_length) / avg_doc_length, params);
}

// kp1 = 1 + k1.
inline float saturation_scale(const BM25Params& params) { return 1.0f + params.k1; }

// One term's share of a document's score: (idf * (kp1 * t)) / (t + K), t the term's count there.
inline float term_contribution(float idf, std::uint32_t count, float kp1, float k) {
  const float t = static_cast<float>(count);
  return (idf * (kp1 * t)) / (t + k);
}

}  // namespace norvu_ir
