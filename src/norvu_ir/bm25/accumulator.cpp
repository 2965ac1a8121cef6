#include "norvu_ir/bm25/accumulator.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "norvu_ir/bm25/formula.h"

namespace norvu_ir {

namespace {

// A query adding at least one contribution per this many documents sweeps for its candidates.
constexpr std::uint64_t kSweepShare = 8;

}  // namespace

void ScoreAccumulator::reserve(std::size_t num_documents) {
  if (scores_.size() >= num_documents) return;
  scores_.resize(num_documents, 0.0f);
  seen_.resize(num_documents, 0);
}

void ScoreAccumulator::reset() {
  std::fill(scores_.begin(), scores_.end(), 0.0f);
  std::fill(seen_.begin(), seen_.end(), std::uint8_t{0});
  num_listed_ = 0;
}

void ScoreAccumulator::begin(std::size_t num_documents, std::uint64_t postings) {
  reserve(num_documents);
  num_documents_ = num_documents;
  sweep_ = postings >= num_documents / kSweepShare;
  num_listed_ = 0;
}

// The hot loop, on local pointers: the flag stores (unsigned char) could alias any member otherwise.
template <bool kSweep>
void ScoreAccumulator::add_postings(std::span<const Posting> postings, float idf, float kp1, const float* factors) {
  float* const scores = scores_.data();
  std::uint8_t* const seen = seen_.data();
  std::uint32_t* const listed = listed_.data();
  std::size_t num_listed = num_listed_;
  for (const Posting& p : postings) {
    if constexpr (!kSweep) {
      // Branch-free listing: the slot after the last candidate is overwritten until a new one comes.
      listed[num_listed] = p.doc;
      num_listed += seen[p.doc] ^ 1u;
    }
    seen[p.doc] = 1;
    if (idf != 0.0f) scores[p.doc] = scores[p.doc] + term_contribution(idf, p.count, kp1, factors[p.doc]);
  }
  num_listed_ = num_listed;
}

void ScoreAccumulator::add_term(const PostingList& list, float kp1, std::span<const float> factors) {
  if (sweep_) {
    add_postings<true>(list.postings, list.idf, kp1, factors.data());
  } else {
    // Room for one more candidate per posting and the slot that listing overwrites.
    if (listed_.size() <= num_listed_ + list.postings.size()) listed_.resize(num_listed_ + list.postings.size() + 1);
    add_postings<false>(list.postings, list.idf, kp1, factors.data());
  }
}

template <class Sink>
void ScoreAccumulator::drain(Sink&& sink) {
  float* const scores = scores_.data();
  std::uint8_t* const seen = seen_.data();
  auto take = [&](std::size_t doc) {
    const float score = scores[doc];
    scores[doc] = 0.0f;
    seen[doc] = 0;
    sink(score, static_cast<std::uint32_t>(doc));
  };
  if (!sweep_) {
    const std::uint32_t* const listed = listed_.data();
    for (std::size_t i = 0, n = num_listed_; i < n; ++i) take(listed[i]);
    num_listed_ = 0;
    return;
  }
  const std::size_t n = num_documents_;
  std::size_t doc = 0;
  for (; doc + 8 <= n; doc += 8) {  // eight flags (bytes 0 or 1) at a time, each set one by its bit
    std::uint64_t flags;
    std::memcpy(&flags, seen + doc, sizeof flags);
    for (; flags != 0; flags &= flags - 1) take(doc + static_cast<std::size_t>(std::countr_zero(flags)) / 8);
  }
  for (; doc < n; ++doc) {
    if (seen[doc]) take(doc);
  }
}

std::vector<ScoredDocument> ScoreAccumulator::take_best(std::uint64_t k) {
  items_.clear();
  if (!sweep_ && k >= num_listed_) {
    drain([&](float score, std::uint32_t doc) { items_.push_back({score, doc}); });
    keep_best(items_, k);
  } else {
    BestK<Item> selection(static_cast<std::size_t>(std::min<std::uint64_t>(k, num_documents_)), items_);
    float bar = selection.bar();
    drain([&](float score, std::uint32_t doc) {
      if (score < bar) return;  // cannot enter: the common case, kept to one comparison
      selection.offer({score, doc});
      bar = selection.bar();
    });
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
  std::vector<std::optional<PostingList>> lists;
  lists.reserve(terms.size());
  std::uint64_t postings = 0;
  for (const std::string& term : terms) {
    lists.push_back(index.find(term));
    if (lists.back()) postings += lists.back()->postings.size();
  }
  try {
    scratch.begin(index.num_documents(), postings);
    const float kp1 = saturation_scale(params);
    for (const auto& list : lists) {
      if (list) scratch.add_term(*list, kp1, factors);
    }
    return scratch.take_best(k);
  } catch (...) {
    scratch.reset();  // an allocation failed: leave no marks behind for the thread's next query
    throw;
  }
}

}  // namespace norvu_ir
