// The text search engine: a corpus, the inverted index built from it and a BM25 parameter pair,
// answering free-text queries with the best documents by BM25 score. Never changed after it is made,
// and it keeps no scratch of its own, so any number of threads may query one engine at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "norvu_ir/bm25/accumulator.h"
#include "norvu_ir/bm25/params.h"
#include "norvu_ir/bm25/scorer.h"
#include "norvu_ir/document.h"
#include "norvu_ir/index/posting.h"
#include "norvu_ir/search/result.h"

namespace norvu_ir {

// A hit with each distinct query term's share of its score.
using ExplainedResult = std::pair<SearchResult, Explanation>;

class NorvuSearch {
 public:
  // Takes the corpus over and indexes it. No validation: an empty corpus answers every query with
  // nothing.
  NorvuSearch(DocumentCorpus corpus, BM25Params params);

  // The min(top_k, matching documents) best documents for `query`, best first, ranks 0, 1, ...;
  // equal scores come in ascending position. Empty when the query has no terms or top_k is 0.
  std::vector<SearchResult> search(std::string_view query, std::uint64_t top_k) const;

  // The hits of search(), each with its explanation.
  std::vector<ExplainedResult> search_with_explanation(std::string_view query, std::uint64_t top_k) const;

  // The last document of the corpus with exactly this id, or null. Valid as long as the engine.
  const Document* get_document(std::string_view id) const { return corpus_.get(id); }

  // Documents in the corpus, a repeated id counted each time.
  std::uint64_t num_documents() const { return corpus_.len(); }
  // Distinct terms of the index.
  std::uint64_t num_terms() const { return index_.num_terms(); }
  BM25Params params() const { return params_; }
  const DocumentCorpus& corpus() const { return corpus_; }
  const InvertedIndex& index() const { return index_; }

 private:
  // The best pairs (position, score) of `terms`, at most top_k.
  std::vector<ScoredDocument> best(std::span<const std::string> terms, std::uint64_t top_k) const;

  DocumentCorpus corpus_;
  InvertedIndex index_;
  BM25Params params_;
  std::vector<float> length_factors_;  // K of every document under params_, by position
};

}  // namespace norvu_ir
