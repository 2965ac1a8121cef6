#include "norvu_ir/bm25/accumulator.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "norvu_ir/bm25/formula.h"

namespace norvu_ir {

namespace {

// A query adding at least one contribution per this many documents sweeps for its candidates.
constexpr std::uint64_t kSweepShare = 8;
// Documents per sweep block: their score, flag and length-factor slots (9 bytes each) fit in a
// core's second-level cache.
constexpr std::size_t kSweepBlock = std::size_t{1} << 16;

// Feeds items to `selection`, most of them rejected by one comparison with the bar.
template <class Item>
class Offerer {
 public:
  explicit Offerer(BestK<Item>& selection) : selection_(selection), bar_(selection.bar()) {}
  void operator()(float score, std::uint32_t doc) {
    if (score < bar_) return;
    selection_.offer({score, doc});
    bar_ = selection_.bar();
  }

 private:
  BestK<Item>& selection_;
  float bar_;
};

// The contributions of four postings at once into `out`, lane by lane the very operations of
// term_contribution (SSE arithmetic rounds each single-precision operation as the scalar code does).
// False, with nothing written, when a count does not fit the signed conversion (2^31 and above).
bool contributions4(const Posting* p, float idf, float kp1, const float* factors, float* out) {
  const __m128 front = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128 back = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
  const __m128 count_bits = _mm_shuffle_ps(front, back, _MM_SHUFFLE(3, 1, 3, 1));  // the four counts
  if (_mm_movemask_ps(count_bits) != 0) return false;
  const __m128 t = _mm_cvtepi32_ps(_mm_castps_si128(count_bits));
  const __m128 k = _mm_setr_ps(factors[p[0].doc], factors[p[1].doc], factors[p[2].doc], factors[p[3].doc]);
  const __m128 numerator = _mm_mul_ps(_mm_set1_ps(idf), _mm_mul_ps(_mm_set1_ps(kp1), t));
  _mm_storeu_ps(out, _mm_div_ps(numerator, _mm_add_ps(t, k)));
  return true;
}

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

// The hot loop, on local pointers: the flag stores (unsigned char) could alias any member otherwise.
template <bool kListing>
void ScoreAccumulator::add_postings(std::span<const Posting> postings, float idf, float kp1,
                                    const float* factors) {
  if constexpr (kListing) {
    // Room for one more candidate per posting and the slot that listing overwrites.
    if (listed_.size() <= num_listed_ + postings.size()) listed_.resize(num_listed_ + postings.size() + 1);
  }
  float* const scores = scores_.data();
  std::uint8_t* const seen = seen_.data();
  std::uint32_t* const listed = listed_.data();
  std::size_t num_listed = num_listed_;
  auto mark = [&](std::uint32_t doc) {
    if constexpr (kListing) {
      // Branch-free: the slot after the last candidate is overwritten until a new one comes.
      listed[num_listed] = doc;
      num_listed += seen[doc] ^ 1u;
    }
    seen[doc] = 1;
  };
  const Posting* const p = postings.data();
  const std::size_t n = postings.size();
  std::size_t i = 0;
  if (idf != 0.0f) {
    float c[4];
    for (; i + 4 <= n && contributions4(p + i, idf, kp1, factors, c); i += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        const std::uint32_t doc = p[i + j].doc;
        mark(doc);
        scores[doc] = scores[doc] + c[j];
      }
    }
    for (; i < n; ++i) {
      mark(p[i].doc);
      scores[p[i].doc] = scores[p[i].doc] + term_contribution(idf, p[i].count, kp1, factors[p[i].doc]);
    }
  }
  for (; i < n; ++i) mark(p[i].doc);  // idf 0: the term adds nothing, yet names candidates
  num_listed_ = num_listed;
}

template <class Sink>
void ScoreAccumulator::drain_listed(Sink&& sink) {
  float* const scores = scores_.data();
  std::uint8_t* const seen = seen_.data();
  const std::uint32_t* const listed = listed_.data();
  for (std::size_t i = 0, n = num_listed_; i < n; ++i) {
    const std::uint32_t doc = listed[i];
    const float score = scores[doc];
    scores[doc] = 0.0f;
    seen[doc] = 0;
    sink(score, doc);
  }
  num_listed_ = 0;
}

template <class Sink>
void ScoreAccumulator::drain_range(std::size_t from, std::size_t to, Sink&& sink) {
  float* const scores = scores_.data();
  std::uint8_t* const seen = seen_.data();
  auto take = [&](std::size_t doc) {
    const float score = scores[doc];
    scores[doc] = 0.0f;
    sink(score, static_cast<std::uint32_t>(doc));
  };
  std::size_t doc = from;
  for (; doc + 8 <= to; doc += 8) {  // eight flags (bytes 0 or 1) at a time, each set one by its bit
    std::uint64_t flags;
    std::memcpy(&flags, seen + doc, sizeof flags);
    if (flags == 0) continue;
    std::memset(seen + doc, 0, sizeof flags);
    for (; flags != 0; flags &= flags - 1) take(doc + static_cast<std::size_t>(std::countr_zero(flags)) / 8);
  }
  for (; doc < to; ++doc) {
    if (seen[doc]) {
      seen[doc] = 0;
      take(doc);
    }
  }
}

std::vector<ScoredDocument> ScoreAccumulator::best_of_items() const {
  std::vector<ScoredDocument> best;
  best.reserve(items_.size());
  for (const Item& item : items_) best.push_back({item.position, item.score});
  return best;
}

std::vector<ScoredDocument> ScoreAccumulator::top_k_listing(std::span<const PostingList> lists, float kp1,
                                                            std::span<const float> factors, std::uint64_t k) {
  for (const PostingList& list : lists) add_postings<true>(list.postings, list.idf, kp1, factors.data());
  items_.clear();
  if (k >= num_listed_) {
    items_.reserve(num_listed_);
    drain_listed([&](float score, std::uint32_t doc) { items_.push_back({score, doc}); });
    keep_best(items_, k);
  } else {
    BestK<Item> selection(static_cast<std::size_t>(k), items_);
    drain_listed(Offerer<Item>(selection));
    selection.finish();
  }
  return best_of_items();
}

std::vector<ScoredDocument> ScoreAccumulator::top_k_sweeping(std::span<const PostingList> lists, float kp1,
                                                             std::span<const float> factors,
                                                             std::uint64_t k) {
  const std::size_t num_documents = factors.size();
  BestK<Item> selection(static_cast<std::size_t>(k), items_);
  Offerer<Item> offer(selection);
  std::vector<std::span<const Posting>> rest;  // each list's postings not yet added
  rest.reserve(lists.size());
  for (const PostingList& list : lists) rest.push_back(list.postings);
  for (std::size_t from = 0; from < num_documents; from += kSweepBlock) {
    const std::size_t to = std::min(num_documents, from + kSweepBlock);
    for (std::size_t t = 0; t < lists.size(); ++t) {
      const auto end = std::lower_bound(rest[t].begin(), rest[t].end(), to,
                                        [](const Posting& p, std::size_t d) { return p.doc < d; });
      const auto count = static_cast<std::size_t>(end - rest[t].begin());
      add_postings<false>(rest[t].first(count), lists[t].idf, kp1, factors.data());
      rest[t] = rest[t].subspan(count);
    }
    drain_range(from, to, offer);
  }
  selection.finish();
  return best_of_items();
}

std::vector<ScoredDocument> ScoreAccumulator::top_k(std::span<const PostingList> lists, float kp1,
                                                    std::span<const float> factors, std::uint64_t k) {
  reserve(factors.size());
  std::uint64_t postings = 0;
  for (const PostingList& list : lists) postings += list.postings.size();
  k = std::min(k, postings);  // no more candidates than postings: reserve nothing beyond them
  try {
    if (postings >= factors.size() / kSweepShare) return top_k_sweeping(lists, kp1, factors, k);
    return top_k_listing(lists, kp1, factors, k);
  } catch (...) {
    reset();  // an allocation failed part-way: leave no marks behind for the thread's next query
    throw;
  }
}

ScoreAccumulator& thread_accumulator() {
  thread_local ScoreAccumulator accumulator;
  return accumulator;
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
  std::vector<PostingList> lists;  // a term the index lacks adds nothing and names no candidate
  lists.reserve(terms.size());
  for (const std::string& term : terms) {
    if (const auto list = index.find(term)) lists.push_back(*list);
  }
  return scratch.top_k(lists, saturation_scale(params), factors, k);
}

}  // namespace norvu_ir
