/*
 * Serves pairwise node distances from a direct-mapped table sized to the graph. fit must run
 * before lookups can hit; until then cached_distances computes everything. It splits nodes into
 * chunks of 64, fills hits straight into out, and computes the misses in one batch before storing
 * them.
 */
#include "norvu_hnsw/pair_cache.h"

#include <algorithm>
#include <array>
#include <bit>

#include "norvu_hnsw/search.h"

namespace norvu_hnsw {

void PairDistanceCache::fit(const HnswGraph& graph) {
  constexpr std::uint64_t kSlotsPerNode = 32;
  constexpr std::uint64_t kLeastSlots = 1 << 10;
  constexpr std::uint64_t kMostSlots = 1 << 20;  // 16 MiB
  if (graph.dim() < kLeastDim) return;
  const std::uint64_t vector_bytes = graph.node_count() * graph.dim() * sizeof(float);
  const std::uint64_t wanted =
      std::min({graph.node_count() * kSlotsPerNode, vector_bytes / sizeof(Slot), kMostSlots});
  // Example: 1000 nodes of dim 256 give min(32000, 1024000/16, 2^20) = 32000 slots, rounded down
  // to 16384 = 2^14.
  const std::uint64_t slots = std::bit_floor(std::max(wanted, kLeastSlots));
  // The table never shrinks, so a fit for a smaller graph keeps the current table and its entries.
  if (slots <= slots_.size()) return;
  slots_.assign(slots, Slot{});
  // With 2^14 slots the shift is 50, so slot_of keeps the top 14 bits of the hashed key.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
}

void cached_distances(const HnswGraph& graph, Metric metric, std::uint64_t from,
                      std::span<const std::uint64_t> nodes, float* out, PairDistanceCache* cache) {
  if (cache == nullptr || !cache->active()) {
    distances_to(graph, metric, graph.vector(from), nodes, out);
    return;
  }
  constexpr std::size_t kChunk = 64;
  for (std::size_t start = 0; start < nodes.size(); start += kChunk) {
    const auto chunk = nodes.subspan(start, std::min(kChunk, nodes.size() - start));
    // Only the first `count` entries are ever filled or read.
    std::array<std::uint64_t, kChunk> missing;
    std::array<std::size_t, kChunk> missing_at;
    std::size_t count = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (cache->find(from, chunk[i], out[start + i])) continue;
      missing[count] = chunk[i];
      missing_at[count++] = start + i;
    }
    if (count == 0) continue;
    std::array<float, kChunk> computed;
    // Misses of one chunk are computed together, then written back to their original positions.
    distances_to(graph, metric, graph.vector(from), std::span(missing).first(count), computed.data());
    for (std::size_t j = 0; j < count; ++j) {
      out[missing_at[j]] = computed[j];
      cache->store(from, missing[j], computed[j]);
    }
  }
}

}  // namespace norvu_hnsw
