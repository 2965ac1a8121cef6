// The BM25 scorer: rates documents of one index against a query's terms, ranks candidates and breaks
// a score down by term. A short-lived read-only view; any number may read one index at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "norvu_core/seeded_hash.h"
#include "norvu_ir/bm25/params.h"
#include "norvu_ir/bm25/ranking.h"
#include "norvu_ir/index/posting.h"

namespace norvu_ir {

// Each distinct query term's share of one document's score (0 for terms that add nothing). Randomly
// keyed: the order of its entries is unspecified.
using Explanation = norvu_core::SeededStringMap<float>;

// Every operation takes the query's terms as preprocess_text gives them: order and repeats matter.
class BM25Scorer {
 public:
  // `index` must outlive the scorer.
  BM25Scorer(const InvertedIndex& index, BM25Params params) : index_(&index), params_(params) {}

  // The sum, in term order and once per occurrence, of each term's contribution to document `doc`;
  // 0 for a position outside the index, an empty document or no terms.
  float score(std::span<const std::string> terms, std::uint64_t doc) const;

  // Every candidate with its score, best first; equal scores keep the candidates' order.
  std::vector<ScoredDocument> rank_documents(std::span<const std::string> terms,
                                             std::span<const std::uint64_t> candidates) const;

  // The min(k, candidates) best of rank_documents; which of several candidates tying at the last
  // place survive is not fixed.
  std::vector<ScoredDocument> top_k(std::span<const std::string> terms,
                                    std::span<const std::uint64_t> candidates, std::uint64_t k) const;

  // One entry per distinct term: its contribution for a single occurrence in document `doc`.
  Explanation explain_score(std::span<const std::string> terms, std::uint64_t doc) const;

 private:
  // The contribution of `term` to a document with length factor `k`, or 0 when it adds nothing.
  float contribution(std::string_view term, std::uint64_t doc, float kp1, float k) const;

  std::vector<ScoredDocument> ranked(std::span<const std::string> terms,
                                     std::span<const std::uint64_t> candidates, std::uint64_t k) const;

  const InvertedIndex* index_;
  BM25Params params_;
};

}  // namespace norvu_ir
