/*
 * Implements the engine's queries. The query text becomes terms, and best() ranks document
 * positions by BM25 over the inverted index. Each hit then becomes a SearchResult holding its
 * document, optionally with a per-term explanation.
 */
#include "norvu_ir/search/engine.h"

#include "norvu_ir/search/query.h"

namespace norvu_ir {

// The initialisers run in member declaration order: corpus_, index_, params_, length_factors_. So
// the index is built from the moved-in corpus, and the length factors from the finished index and
// params_. Reordering those members would read them before they exist.
NorvuSearch::NorvuSearch(DocumentCorpus corpus, BM25Params params)
    : corpus_(std::move(corpus)),
      index_(InvertedIndex::build(corpus_)),
      params_(params),
      length_factors_(length_factors(index_, params_)) {}

std::vector<ScoredDocument> NorvuSearch::best(std::span<const std::string> terms, std::uint64_t top_k) const {
  if (terms.empty() || top_k == 0) return {};
  return top_k_term_at_a_time(index_, length_factors_, params_, terms, top_k, thread_accumulator());
}

std::vector<SearchResult> NorvuSearch::search(std::string_view query, std::uint64_t top_k) const {
  const QueryState state = QueryState::from_text(query);
  const std::vector<ScoredDocument> hits = best(state.terms, top_k);
  std::vector<SearchResult> results;
  results.reserve(hits.size());
  for (const ScoredDocument& hit : hits) {
    if (hit.position >= corpus_.len()) continue;  // cannot happen: the index was built from corpus_
    // rank is the count of results already kept, so ranks stay 0, 1, 2, ... with no gaps.
    results.push_back({corpus_.documents()[hit.position], hit.score, results.size()});
  }
  return results;
}

std::vector<ExplainedResult> NorvuSearch::search_with_explanation(std::string_view query,
                                                                  std::uint64_t top_k) const {
  const QueryState state = QueryState::from_text(query);
  const std::vector<ScoredDocument> hits = best(state.terms, top_k);
  const BM25Scorer scorer(index_, params_);
  std::vector<ExplainedResult> results;
  results.reserve(hits.size());
  for (const ScoredDocument& hit : hits) {
    if (hit.position >= corpus_.len()) continue;
    Explanation explanation = scorer.explain_score(state.terms, hit.position);
    results.emplace_back(SearchResult{corpus_.documents()[hit.position], hit.score, results.size()},
                         std::move(explanation));
  }
  return results;
}

}  // namespace norvu_ir
