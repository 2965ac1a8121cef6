#include "norvu_ir/bm25/accumulator.h"

#include "norvu_ir/bm25/formula.h"

namespace norvu_ir {

void ScoreAccumulator::reserve(std::size_t num_documents) {
  if (scores_.size() >= num_documents) return;
  scores_.resize(num_documents, 0.0f);
  seen_.resize(num_documents, 0);
  touched_.resize(num_documents + 1);  // every document, plus the scratch slot of touch()
}

template <class Sink>
void ScoreAccumulator::drain(Sink&& sink) {
  for (std::size_t i = 0; i < num_touched_; ++i) {
    const std::uint32_t doc = touched_[i];
    sink(Item{scores_[doc], doc});
    scores_[doc] = 0.0f;
    seen_[doc] = 0;
  }
  num_touched_ = 0;
}

std::vector<ScoredDocument> ScoreAccumulator::take_best(std::uint64_t k) {
  if (k >= num_touched_) {
    items_.clear();
    drain([&](const Item& item) { items_.push_back(item); });
    keep_best(items_, k);
  } else {
    BestK<Item> selection(static_cast<std::size_t>(k), items_);
    drain([&](const Item& item) { selection.offer(item); });
    selection.finish();
  }
  std::vector<ScoredDocument> best;
  best.reserve(items_.size());
  for (const Item& item : items_) best.push_back({item.order, item.score});
  return best;
}

std::vector<float> length_factors(const InvertedIndex& index, const BM25Params& params) {
  std::vector<float> factors;
  factors.reserve(index.num_documents());
  for (const std::uint32_t length : index.doc_lengths()) {
    factors.push_back(length_factor(length, index.avg_doc_length(), params));
  }
  return factors;
}

std::vector<ScoredDocument> top_k_term_at_a_time(const InvertedIndex& index, std::span<const float> factors,
                                                 const BM25Params& params, std::span<const std::string> terms,
                                                 std::uint64_t k, ScoreAccumulator& scratch) {
  scratch.reserve(index.num_documents());
  const float kp1 = saturation_scale(params);
  for (const std::string& term : terms) {
    const auto list = index.find(term);
    if (!list) continue;
    if (list->idf == 0.0f) {  // adds nothing, yet its documents are candidates
      for (const Posting& p : list->postings) scratch.touch(p.doc);
      continue;
    }
    for (const Posting& p : list->postings) {
      scratch.add(p.doc, term_contribution(list->idf, p.count, kp1, factors[p.doc]));
    }
  }
  return scratch.take_best(k);
}

}  // namespace norvu_ir
