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
// candidates in place and finds them again by sweeping, block of documents by block of documents so
// that a block's slots stay in cache across the query's terms; a smaller query lists its candidates as
// it goes, so that it costs only what it touches.
class ScoreAccumulator {
 public:
  ScoreAccumulator() = default;
  explicit ScoreAccumulator(std::size_t num_documents) { reserve(num_documents); }

  // Makes room for positions below `num_documents`; never shrinks.
  void reserve(std::size_t num_documents);

  // Clears every slot: after a failure part-way through a query (out of memory), so that the next
  // query starts from zero.
  void reset();

  // The min(k, candidates) best documents, best first, equal scores by ascending position, of a query
  // whose terms have the posting lists `lists`, in query-term order, repeats included; a document's
  // score is the sum in that order of each term's contribution. `factors`: every document's length
  // factor K; `kp1`: 1 + k1. Candidates are the documents of all lists, idf 0 or not.
  std::vector<ScoredDocument> top_k(std::span<const PostingList> lists, float kp1,
                                    std::span<const float> factors, std::uint64_t k);

 private:
  struct Item {
    float score;
    std::uint32_t position;  // the document's position
  };

  std::vector<ScoredDocument> top_k_listing(std::span<const PostingList> lists, float kp1,
                                            std::span<const float> factors, std::uint64_t k);
  std::vector<ScoredDocument> top_k_sweeping(std::span<const PostingList> lists, float kp1,
                                             std::span<const float> factors, std::uint64_t k);

  // Adds one term's contributions over `postings` and marks their documents (and lists them).
  template <bool kListing>
  void add_postings(std::span<const Posting> postings, float idf, float kp1, const float* factors);

  // Hands (score, position) of every listed candidate, or of every marked one in [from, to), to `sink`
  // and clears their slots.
  template <class Sink>
  void drain_listed(Sink&& sink);
  template <class Sink>
  void drain_range(std::size_t from, std::size_t to, Sink&& sink);

  std::vector<ScoredDocument> best_of_items() const;

  std::vector<float> scores_;          // by position; 0 outside a query
  std::vector<std::uint8_t> seen_;     // by position; 1 for the current query's candidates
  std::vector<std::uint32_t> listed_;  // when listing: the candidates in first-touch order, then room
  std::size_t num_listed_ = 0;
  std::vector<Item> items_;  // the kept candidates
};

// The calling thread's own accumulator, kept for the thread's life and grown to the largest corpus it
// has scored: a query allocates nothing in proportion to the corpus, on the caller's thread and on
// the worker pool's threads alike.
ScoreAccumulator& thread_accumulator();

// Every document's BM25 length factor K for `params`, by position.
std::vector<float> length_factors(const InvertedIndex& index, const BM25Params& params);

// The min(k, candidates) best documents holding at least one of `terms`, with their scores: the same
// list as BM25Scorer::top_k over InvertedIndex::get_candidate_documents (ascending positions).
// `factors` is length_factors(index, params).
std::vector<ScoredDocument> top_k_term_at_a_time(const InvertedIndex& index, std::span<const float> factors,
                                                 const BM25Params& params, std::span<const std::string> terms,
                                                 std::uint64_t k, ScoreAccumulator& scratch);

}  // namespace norvu_ir
