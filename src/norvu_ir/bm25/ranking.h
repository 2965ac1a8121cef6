// Ranking of scored documents: best first, equal scores in a fixed order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace norvu_ir {

// A document position with its BM25 score.
struct ScoredDocument {
  std::uint64_t position;
  float score;
};

// A total order usable by std::sort and std::nth_element: higher score first, NaN after every number
// (the scores themselves leave NaN's place free), then lower `order` first. `order` makes equal scores
// keep the order of their candidates.
template <class Item>
bool ranks_before(const Item& a, const Item& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan || b_nan) return a_nan != b_nan ? b_nan : a.order < b.order;
  if (a.score != b.score) return a.score > b.score;
  return a.order < b.order;
}

// Keeps the min(k, size) best items of `items`, in rank order: a linear-time selection when k is
// smaller than the list, then a sort of the k kept items only.
template <class Item>
void keep_best(std::vector<Item>& items, std::uint64_t k) {
  const auto before = [](const Item& a, const Item& b) { return ranks_before(a, b); };
  if (k < items.size()) {
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k), items.end(), before);
    items.resize(static_cast<std::size_t>(k));
  }
  std::sort(items.begin(), items.end(), before);
}

}  // namespace norvu_ir
