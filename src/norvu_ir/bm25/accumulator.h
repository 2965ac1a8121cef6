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
// queries and left all zero after each. A query that touches a good share of the documents marks its
// candidates in place and finds them again by one sequential sweep; a smaller one lists them as it
// goes, so that it costs only what it touches.
class ScoreAccumulator {
 public:
  ScoreAccumulator() = default;
  explicit ScoreAccumulator(std::size_t num_documents) { reserve(num_documents); }

  // Makes room for positions below `num_documents`; never shrinks.
  void reserve(std::size_t num_documents);

  // Clears every slot: after a failure part-way through a query (out of memory), so that the next
  // query starts from zero.
  void reset();

  // Starts a query over positions below `num_documents` that will add about `postings` contributions
  // (a hint that chooses between listing and sweeping).
  void begin(std::size_t num_documents, std::uint64_t postings);

  // Adds one query term's contribution to every document of its postings, in posting order, and
  // counts those documents among the candidates; with idf 0 it only counts them. `factors`: every
  // document's length factor K; `kp1`: 1 + k1.
  void add_term(const PostingList& list, float kp1, std::span<const float> factors);

  // The min(k, candidates) best candidates, best first, equal scores by ascending position; leaves
  // the accumulator empty for the next query.
  std::vector<ScoredDocument> take_best(std::uint64_t k);

 private:
  struct Item {
    float score;
    std::uint32_t order;  // the document's position
  };

  template <bool kSweep>
  void add_postings(std::span<const Posting> postings, float idf, float kp1, const float* factors);

  // Hands every candidate's (score, position) to `sink` and clears its slots.
  template <class Sink>
  void drain(Sink&& sink);

  std::vector<float> scores_;           // by position; 0 outside a query
  std::vector<std::uint8_t> seen_;      // by position; 1 for the current query's candidates
  bool sweep_ = false;                  // candidates found by sweeping seen_, not listed
  std::size_t num_documents_ = 0;       // of the current query
  std::vector<std::uint32_t> listed_;   // when not sweeping: the candidates in first-touch order, then room
  std::size_t num_listed_ = 0;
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
