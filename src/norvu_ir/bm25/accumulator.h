// Term-at-a-time BM25 over a whole index: each posting list is walked once and its contributions are
// added into one score slot per document. Every document's additions happen in query-term order,
// repeats included, exactly as BM25Scorer::score sums them, so the scores are bit-identical.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "norvu_ir/bm25/params.h"
#include "norvu_ir/bm25/ranking.h"
#include "norvu_ir/index/posting.h"

namespace norvu_ir {

// One thread's working memory for term-at-a-time scoring: a score slot per document, kept between
// queries. Only the slots a query touched are cleared after it, so a query costs what it touches.
class ScoreAccumulator {
 public:
  ScoreAccumulator() = default;
  explicit ScoreAccumulator(std::size_t num_documents) { reserve(num_documents); }

  // Makes room for positions below `num_documents`; never shrinks.
  void reserve(std::size_t num_documents);

  // Counts `doc` among the candidates and adds `contribution` to its score.
  void add(std::uint32_t doc, float contribution) {
    touch(doc);
    scores_[doc] = scores_[doc] + contribution;
  }

  // Counts `doc` among the candidates without changing its score.
  void touch(std::uint32_t doc) {
    // Branch-free: the slot after the last candidate is overwritten until a new document comes.
    touched_[num_touched_] = doc;
    num_touched_ += seen_[doc] ^ 1u;
    seen_[doc] = 1;
  }

  // The min(k, candidates) best candidates, best first, equal scores by ascending position; leaves
  // the accumulator empty for the next query.
  std::vector<ScoredDocument> take_best(std::uint64_t k);

 private:
  struct Item {
    float score;
    std::uint32_t order;  // the document's position
  };

  // Hands every candidate's (score, position) to `sink` and clears its slot.
  template <class Sink>
  void drain(Sink&& sink);

  std::vector<float> scores_;            // by position; 0 outside a query
  std::vector<std::uint8_t> seen_;       // by position; 1 for the current query's candidates
  std::vector<std::uint32_t> touched_;   // the current query's candidates in first-touch order, then room
  std::size_t num_touched_ = 0;
  std::vector<Item> items_;
};

// Every document's BM25 length factor K for `params`, by position.
std::vector<float> length_factors(const InvertedIndex& index, const BM25Params& params);

// The min(k, candidates) best documents holding at least one of `terms`, with their scores: the same
// list as BM25Scorer::top_k over InvertedIndex::get_candidate_documents (ascending positions).
// `factors` is length_factors(index, params).
std::vector<ScoredDocument> top_k_term_at_a_time(const InvertedIndex& index, std::span<const float> factors,
                                                 const BM25Params& params, std::span<const std::string> terms,
                                                 std::uint64_t k, ScoreAccumulator& scratch);

}  // namespace norvu_ir
