#include "norvu_hnsw/search.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "norvu_core/fault.h"
#include "norvu_hnsw/distance_rows.h"

namespace norvu_hnsw {
namespace {

// The total order of the heaps: NaN above every number, all NaNs equal.
bool total_less(float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

struct NearerOnTop {  // std heap comparator of the candidates: the smallest distance on top
  bool operator()(const Candidate& a, const Candidate& b) const { return total_less(b.distance, a.distance); }
};
struct FartherOnTop {  // std heap comparator of the results: the largest distance on top
  bool operator()(const Candidate& a, const Candidate& b) const { return total_less(a.distance, b.distance); }
};

template <class Order>
void heap_push(std::vector<Candidate>& heap, Candidate entry) {
  heap.push_back(entry);
  std::push_heap(heap.begin(), heap.end(), Order{});
}

template <class Order>
Candidate heap_pop(std::vector<Candidate>& heap) {
  std::pop_heap(heap.begin(), heap.end(), Order{});
  const Candidate top = heap.back();
  heap.pop_back();
  return top;
}

float distance_to(const HnswGraph& graph, Metric metric, std::span<const float> query, std::uint64_t node) {
  return compute(metric, query, graph.vector(node));
}

// The entry of a walk with its distance (a node without a stored vector faults).
Candidate starting_point(const HnswGraph& graph, Metric metric, std::span<const float> query,
                         std::uint64_t entry) {
  const float distance = distance_to(graph, metric, query, entry);
  return {static_cast<NodeId>(entry), distance};
}

// Distances of a list computed a chunk at a time into a small local buffer.
constexpr std::size_t kChunk = 64;

// Starts a new search: empty heaps and output, stamps for every node, a fresh epoch.
void begin_search(SearchScratch& scratch, std::uint64_t node_count) {
  scratch.candidates.clear();
  scratch.results.clear();
  scratch.out.clear();
  if (scratch.visited.size() < node_count) scratch.visited.resize(node_count, 0);
  if (++scratch.epoch == 0) {
    std::fill(scratch.visited.begin(), scratch.visited.end(), 0);
    scratch.epoch = 1;
  }
}

// Asks for the first cache lines at `bytes` (at most `most` lines of the `size` bytes; the hardware
// streams the rest) ahead of their use.
void prefetch(const void* bytes, std::size_t size, std::size_t most = 2) {
  const char* p = static_cast<const char*>(bytes);
  const std::size_t lines = std::min<std::size_t>((size + 63) / 64, most);
  for (std::size_t i = 0; i < lines; ++i) _mm_prefetch(p + 64 * i, _MM_HINT_T0);
}

// Stamps the unvisited neighbours of a node into scratch.pending, in list order, with their distances.
void collect_unvisited(const HnswGraph& graph, std::span<const float> query, Metric metric, Links neighbors,
                       SearchScratch& scratch) {
  const std::uint16_t epoch = scratch.epoch;
  std::uint16_t* const visited = scratch.visited.data();
  const std::size_t visited_size = scratch.visited.size();
  const float* const rows = graph.vector_data();
  const std::size_t row_bytes = graph.dim() * sizeof(float);
  scratch.pending.resize(neighbors.size());
  NodeId* const pending = scratch.pending.data();
  std::size_t count = 0;
  // The stamps lie all over the array: ask for all of them before the first is read.
  for (const NodeId nb : neighbors) {
    if (nb < visited_size) _mm_prefetch(reinterpret_cast<const char*>(visited + nb), _MM_HINT_T0);
  }
  for (const NodeId nb : neighbors) {
    norvu_core::fault_unless(nb < visited_size, "neighbour number outside the graph");
    if (visited[nb] == epoch) continue;
    visited[nb] = epoch;
    pending[count++] = nb;
    prefetch(rows + std::size_t{nb} * graph.dim(), row_bytes, 8);
  }
  scratch.pending.resize(count);
  scratch.pending_distances.resize(count);
  distances_to(graph, metric, query, scratch.pending, scratch.pending_distances.data());
}

// Admits each pending neighbour that beats the current worst result or fills a free place.
void admit_pending(SearchScratch& scratch, std::uint64_t ef) {
  for (std::size_t i = 0; i < scratch.pending.size(); ++i) {
    const Candidate entry{scratch.pending[i], scratch.pending_distances[i]};
    const float worst = scratch.results.front().distance;
    if (!(entry.distance < worst || scratch.results.size() < ef)) continue;
    heap_push<NearerOnTop>(scratch.candidates, entry);
    heap_push<FartherOnTop>(scratch.results, entry);
    if (scratch.results.size() > ef) heap_pop<FartherOnTop>(scratch.results);
  }
}

}  // namespace

// Distances in small batches, so that an early hit stops the work.
bool nearer_to_a_taken_node(const HnswGraph& graph, Metric metric, const Candidate& c,
                            std::span<const NodeId> taken) {
  constexpr std::size_t kBatch = 8;
  const auto c_vector = graph.vector(c.node);
  for (std::size_t from = 0; from < taken.size(); from += kBatch) {
    const auto batch = taken.subspan(from, std::min(kBatch, taken.size() - from));
    std::array<float, kBatch> d;
    distances_to(graph, metric, c_vector, batch, d.data());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (c.distance > d[i]) return true;
    }
  }
  return false;
}

void distances_to(const HnswGraph& graph, Metric metric, std::span<const float> query,
                  std::span<const NodeId> nodes, float* out) {
  const std::uint64_t rows = graph.stored_rows();
  for (const NodeId node : nodes) norvu_core::fault_unless(node < rows, "node has no stored vector");
  norvu_core::fault_unless(query.size() >= graph.dim(), "distance of vectors of different lengths");
  if (nodes.size() > 8) {
    for (const NodeId node : nodes.subspan(8))
      prefetch(graph.vector_data() + std::size_t{node} * graph.dim(), 2 * 64);
  }
  compute_rows(metric, query.data(), graph.vector_data(), graph.dim(), nodes, out);
}

void sort_by_distance(std::span<Candidate> entries) {
  // Insertion sort: stable by the plain "less than", and the fastest for the short lists that beams and
  // neighbour lists mostly are. Its quadratic cost overtakes a merge sort's n log n past about 64 entries.
  if (entries.size() > 64) {
    std::stable_sort(entries.begin(), entries.end(), [](const Candidate& a, const Candidate& b) {
      return total_less(a.distance, b.distance);
    });
    return;
  }
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const Candidate entry = entries[i];
    std::size_t j = i;
    for (; j > 0 && entries[j - 1].distance > entry.distance; --j) entries[j] = entries[j - 1];
    entries[j] = entry;
  }
}

void keep_nearest(std::vector<Candidate>& entries, std::uint64_t max_links) {
  if (entries.size() > max_links) {
    std::nth_element(
        entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(max_links), entries.end(),
        [](const Candidate& a, const Candidate& b) { return total_less(a.distance, b.distance); });
    entries.resize(max_links);
  }
  sort_by_distance(entries);
}

Candidate greedy_descent(const HnswGraph& graph, std::span<const float> query, std::uint64_t entry,
                         std::uint64_t layer, Metric metric) {
  Candidate current = starting_point(graph, metric, query, entry);
  if (layer >= graph.layer_count()) return current;
  for (;;) {
    const Links list = graph.links(layer, current.node);
    if (list.empty()) return current;
    bool moved = false;
    for (std::size_t from = 0; from < list.size(); from += kChunk) {
      const auto chunk = list.subspan(from, std::min(kChunk, list.size() - from));
      std::array<float, kChunk> d;
      distances_to(graph, metric, query, chunk, d.data());
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (current.distance > d[i]) {
          current = {chunk[i], d[i]};
          moved = true;
        }
      }
    }
    if (!moved) return current;
  }
}

std::span<const Candidate> beam_search_with_scratch(const HnswGraph& graph, std::span<const float> query,
                                                    std::uint64_t entry, std::uint64_t ef,
                                                    std::uint64_t layer, Metric metric,
                                                    SearchScratch& scratch) {
  const Candidate start = starting_point(graph, metric, query, entry);
  begin_search(scratch, graph.node_count());
  heap_push<NearerOnTop>(scratch.candidates, start);
  heap_push<FartherOnTop>(scratch.results, start);
  norvu_core::fault_unless(entry < scratch.visited.size(), "entry node outside the graph");
  scratch.visited[entry] = scratch.epoch;

  while (!scratch.candidates.empty()) {
    const Candidate nearest = heap_pop<NearerOnTop>(scratch.candidates);
    const float worst = scratch.results.front().distance;
    if (nearest.distance > worst && scratch.results.size() >= ef) break;
    // The next nodes to expand are probably the top of the candidate heap: fetch their lists meanwhile.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, scratch.candidates.size()); ++i) {
      if (const void* next = graph.links_address(layer, scratch.candidates[i].node))
        prefetch(next, graph.links_bytes(layer), 3);
    }
    collect_unvisited(graph, query, metric, graph.links(layer, nearest.node), scratch);
    admit_pending(scratch, ef);
  }
  scratch.out.assign(scratch.results.begin(), scratch.results.end());
  sort_by_distance(scratch.out);
  return scratch.out;
}

SearchScratch& thread_search_scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

std::vector<Candidate> beam_search(const HnswGraph& graph, std::span<const float> query, std::uint64_t entry,
                                   std::uint64_t ef, std::uint64_t layer, Metric metric) {
  const auto out = beam_search_with_scratch(graph, query, entry, ef, layer, metric, thread_search_scratch());
  return {out.begin(), out.end()};
}

std::size_t select_neighbors_heuristic_into(const HnswGraph& graph, Metric metric,
                                            std::span<const Candidate> candidates, std::uint64_t max_links,
                                            std::vector<Candidate>& work, NodeList& out) {
  return select_diverse_into(
      candidates, max_links,
      [&](const Candidate& c, std::span<const NodeId> taken) {
        return nearer_to_a_taken_node(graph, metric, c, taken);
      },
      work, out);
}

NodeList select_neighbors_heuristic(const HnswGraph& graph, Metric metric,
                                    std::span<const Candidate> candidates, std::uint64_t max_links) {
  std::vector<Candidate> work;
  NodeList out;
  const std::size_t room = std::min<std::uint64_t>(max_links, candidates.size());
  work.reserve(room);
  out.reserve(room);
  select_neighbors_heuristic_into(graph, metric, candidates, max_links, work, out);
  return out;
}

}  // namespace norvu_hnsw
