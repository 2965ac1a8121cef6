// Ranking of scored documents: best first, equal scores in a fixed order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace norvu_ir {

// A document position with its BM25 score.
struct ScoredDocument {
  std::uint64_t position;
  float score;
};

// A strict total order, safe for std::sort and heaps whatever the scores: higher score first, NaN after every
// number (the scores themselves leave NaN's place free), then lower `position` first, so that equal scores
// keep the order of their candidates.
template <class Item>
bool ranks_before(const Item& a, const Item& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan || b_nan) return a_nan != b_nan ? b_nan : a.position < b.position;
  if (a.score != b.score) return a.score > b.score;
  return a.position < b.position;
}

// Collects the k best of the items offered to it: a heap of k items whose top is the worst kept, so
// that most items cost one comparison.
template <class Item>
class BestK {
 public:
  // `heap` is working storage, emptied here; it holds the result after finish().
  BestK(std::size_t k, std::vector<Item>& heap) : k_(k), heap_(heap) {
    heap_.clear();
    heap_.reserve(k);
  }

  void offer(const Item& item) {
    if (heap_.size() < k_) {
      heap_.push_back(item);
      std::push_heap(heap_.begin(), heap_.end(), before);
    } else if (k_ > 0 && !(item.score < heap_.front().score) && ranks_before(item, heap_.front())) {
      // (Most items score below the worst kept one, and that plain comparison, false with a NaN,
      // rejects them.)
      std::pop_heap(heap_.begin(), heap_.end(), before);
      heap_.back() = item;
      std::push_heap(heap_.begin(), heap_.end(), before);
    }
  }

  // A score that an item must reach to be kept: -inf while fewer than k are kept, else the worst
  // kept score (NaN admits every item, so that ranks_before decides).
  float bar() const {
    return heap_.size() < k_ || k_ == 0 ? -std::numeric_limits<float>::infinity() : heap_.front().score;
  }

  // Leaves the kept items in rank order in `heap`.
  void finish() { std::sort_heap(heap_.begin(), heap_.end(), before); }

 private:
  static bool before(const Item& a, const Item& b) { return ranks_before(a, b); }

  std::size_t k_;
  std::vector<Item>& heap_;
};

// Keeps the min(k, size) best items of `items`, in rank order; when k is smaller than the list only
// the k kept items are ever sorted.
template <class Item>
void keep_best(std::vector<Item>& items, std::uint64_t k) {
  if (k >= items.size()) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return ranks_before(a, b); });
    return;
  }
  std::vector<Item> best;
  if (k > 0) {
    BestK<Item> selection(static_cast<std::size_t>(k), best);
    for (const Item& item : items) selection.offer(item);
    selection.finish();
  }
  items = std::move(best);
}

}  // namespace norvu_ir
