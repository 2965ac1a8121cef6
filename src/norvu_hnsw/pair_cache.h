// A cache of distances between stored nodes, for the linking steps of insertion.
//
// Pruning and the diversity heuristic compare the same nearby nodes again and again (a node's list is
// pruned each time a new neighbour pushes it past its bound). Stored vectors never change and every
// metric is symmetric to the bit (a[i]·b[i] = b[i]·a[i], (a[i] − b[i])² = (b[i] − a[i])²), so a
// distance computed once for a pair of nodes holds for good, in either order. A lookup costs a random
// memory access, which only pays for rows of many cache lines: for short rows the cache stays off.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "norvu_hnsw/distance.h"
#include "norvu_hnsw/graph.h"

namespace norvu_hnsw {

class PairDistanceCache {
 public:
  // Sizes the table for a graph (a few slots per node, bounded by the vector store's size and 16 MiB),
  // or leaves it off for rows shorter than kLeastDim; growing it forgets what it held.
  void fit(const HnswGraph& graph);
  bool active() const { return !slots_.empty(); }

  static constexpr std::uint64_t kLeastDim = 256;

  // Whether the distance of a and b is known; then it is in `distance`.
  bool find(std::uint64_t a, std::uint64_t b, float& distance) const {
    if (slots_.empty() || !cacheable(a, b)) return false;
    const Slot& slot = slots_[slot_of(key(a, b))];
    if (slot.key != key(a, b)) return false;
    distance = slot.distance;
    return true;
  }

  void store(std::uint64_t a, std::uint64_t b, float distance) {
    if (slots_.empty() || !cacheable(a, b)) return;
    slots_[slot_of(key(a, b))] = {key(a, b), distance};
  }

 private:
  struct Slot {
    std::uint64_t key = kEmpty;
    float distance = 0.0f;
  };
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  static bool cacheable(std::uint64_t a, std::uint64_t b) { return a < 0xffffffffu && b < 0xffffffffu; }
  static std::uint64_t key(std::uint64_t a, std::uint64_t b) { return a < b ? (a << 32) | b : (b << 32) | a; }
  std::size_t slot_of(std::uint64_t key) const { return (key * 0x9e3779b97f4a7c15ULL) >> shift_; }

  std::vector<Slot> slots_;  // direct-mapped: a newer pair replaces the one in its slot
  unsigned shift_ = 64;
};

// out[i] = compute(metric, vector of `from`, vector of nodes[i]), taken from the cache where known; the
// others are computed several rows at a time and remembered. A null cache computes everything.
void cached_distances(const HnswGraph& graph, Metric metric, std::uint64_t from,
                      std::span<const std::uint64_t> nodes, float* out, PairDistanceCache* cache);

}  // namespace norvu_hnsw
