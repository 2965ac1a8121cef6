/*
 * Scores a document by looking up each query term in the index and binary-searching its postings
 * for the document's count. Ranking scores every candidate, keeps the best with keep_best and maps
 * the kept items back to document positions. explain_score uses the same per-term contribution but
 * records each term's value instead of summing.
 */
#include "norvu_ir/bm25/scorer.h"

#include "norvu_ir/bm25/formula.h"

namespace norvu_ir {

float BM25Scorer::contribution(std::string_view term, std::uint64_t doc, float kp1, float k) const {
  const auto list = index_->find(term);
  // A term that is not in the index, or whose idf is 0, adds +0 and its postings are never
  // searched.
  if (!list || list->idf == 0.0f) return 0.0f;
  const std::uint32_t count = list->count_of(doc);
  return count == 0 ? 0.0f : term_contribution(list->idf, count, kp1, k);
}

float BM25Scorer::score(std::span<const std::string> terms, std::uint64_t doc) const {
  const auto lengths = index_->doc_lengths();
  // Out-of-range positions, empty documents and empty queries return 0 before any length factor is
  // computed.
  if (doc >= lengths.size() || lengths[doc] == 0 || terms.empty()) return 0.0f;
  const float k = length_factor(lengths[doc], index_->avg_doc_length(), params_);
  const float kp1 = saturation_scale(params_);
  float sum = 0.0f;
  // Adding +0 for a term that adds nothing leaves the sum's bits unchanged: a sum that starts at +0
  // can never become -0 under round-to-nearest.
  for (const std::string& term : terms) sum = sum + contribution(term, doc, kp1, k);
  return sum;
}

std::vector<ScoredDocument> BM25Scorer::ranked(std::span<const std::string> terms,
                                               std::span<const std::uint64_t> candidates,
                                               std::uint64_t k) const {
  struct Item {
    float score;
    // Items rank by their index in `candidates`, not by document position, so equal scores keep
    // the candidates' order.
    std::uint64_t position;  // index in `candidates`
  };
  std::vector<Item> items;
  items.reserve(candidates.size());
  for (std::uint64_t i = 0; i < candidates.size(); ++i) items.push_back({score(terms, candidates[i]), i});
  keep_best(items, k);
  std::vector<ScoredDocument> result;
  result.reserve(items.size());
  for (const Item& item : items) result.push_back({candidates[item.position], item.score});
  return result;
}

std::vector<ScoredDocument> BM25Scorer::rank_documents(std::span<const std::string> terms,
                                                       std::span<const std::uint64_t> candidates) const {
  return ranked(terms, candidates, candidates.size());
}

std::vector<ScoredDocument> BM25Scorer::top_k(std::span<const std::string> terms,
                                              std::span<const std::uint64_t> candidates,
                                              std::uint64_t k) const {
  // A k of 0 returns at once; without this check every candidate would be scored before keep_best
  // threw them all away.
  if (k == 0) return {};
  return ranked(terms, candidates, k);
}

Explanation BM25Scorer::explain_score(std::span<const std::string> terms, std::uint64_t doc) const {
  const auto lengths = index_->doc_lengths();
  const std::uint32_t dl = doc < lengths.size() ? lengths[doc] : 0;
  // Out-of-range or empty documents are not singled out here: dl 0 gives ratio 0, so K = (1 - b) *
  // k1, and each term then adds 0 because count_of finds no posting.
  const float ratio = static_cast<float>(dl) / index_->avg_doc_length();
  Explanation explanation;
  if (terms.empty()) return explanation;
  const float k = length_factor(ratio, params_);
  const float kp1 = saturation_scale(params_);
  // A repeated term overwrites its own entry with the same single-occurrence value, so its share
  // is not multiplied by its repeats.
  for (const std::string& term : terms) explanation.insert_or_assign(term, contribution(term, doc, kp1, k));
  return explanation;
}

}  // namespace norvu_ir
