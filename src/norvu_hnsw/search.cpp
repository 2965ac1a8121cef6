#include "norvu_hnsw/search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "norvu_core/fault.h"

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

// Stamps the unvisited neighbours of a node into scratch.pending, in list order, with their distances.
void collect_unvisited(const HnswGraph& graph, std::span<const float> query, Metric metric,
                       const NeighborList& neighbors, SearchScratch& scratch) {
  scratch.pending.clear();
  for (const std::uint64_t nb : neighbors) {
    norvu_core::fault_unless(nb < scratch.visited.size(), "neighbour number outside the graph");
    if (scratch.visited[nb] == scratch.epoch) continue;
    scratch.visited[nb] = scratch.epoch;
    scratch.pending.push_back(nb);
  }
  scratch.pending_distances.resize(scratch.pending.size());
  for (std::size_t i = 0; i < scratch.pending.size(); ++i) {
    scratch.pending_distances[i] = distance_to(graph, metric, query, scratch.pending[i]);
  }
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

void sort_by_distance(std::span<Candidate> entries) {
  if (entries.size() > 20) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Candidate& a, const Candidate& b) { return total_less(a.distance, b.distance); });
    return;
  }
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const Candidate entry = entries[i];
    std::size_t j = i;
    for (; j > 0 && entries[j - 1].distance > entry.distance; --j) entries[j] = entries[j - 1];
    entries[j] = entry;
  }
}

Candidate greedy_descent(const HnswGraph& graph, std::span<const float> query, std::uint64_t entry,
                         std::uint64_t layer, Metric metric) {
  Candidate current{entry, distance_to(graph, metric, query, entry)};
  if (layer >= graph.layer_count()) return current;
  for (;;) {
    const NeighborList* neighbors = graph.neighbors(layer, current.node);
    if (neighbors == nullptr || neighbors->empty()) return current;
    bool moved = false;
    for (const std::uint64_t nb : *neighbors) {
      const float d = distance_to(graph, metric, query, nb);
      if (current.distance > d) {
        current = {nb, d};
        moved = true;
      }
    }
    if (!moved) return current;
  }
}

std::span<const Candidate> beam_search_fast_with_scratch(const HnswGraph& graph, std::span<const float> query,
                                                         std::uint64_t entry, std::uint64_t ef,
                                                         std::uint64_t layer, Metric metric,
                                                         SearchScratch& scratch) {
  const Candidate start{entry, distance_to(graph, metric, query, entry)};
  begin_search(scratch, graph.node_count());
  heap_push<NearerOnTop>(scratch.candidates, start);
  heap_push<FartherOnTop>(scratch.results, start);
  norvu_core::fault_unless(entry < scratch.visited.size(), "entry node outside the graph");
  scratch.visited[entry] = scratch.epoch;

  const Layer* links = layer < graph.layer_count() ? &graph.layer(layer) : nullptr;
  while (!scratch.candidates.empty()) {
    const Candidate nearest = heap_pop<NearerOnTop>(scratch.candidates);
    const float worst = scratch.results.front().distance;
    if (nearest.distance > worst && scratch.results.size() >= ef) break;
    if (links == nullptr || nearest.node >= links->size()) continue;
    collect_unvisited(graph, query, metric, (*links)[nearest.node], scratch);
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

std::vector<Candidate> beam_search_fast(const HnswGraph& graph, std::span<const float> query,
                                        std::uint64_t entry, std::uint64_t ef, std::uint64_t layer,
                                        Metric metric) {
  const auto out = beam_search_fast_with_scratch(graph, query, entry, ef, layer, metric, thread_search_scratch());
  return {out.begin(), out.end()};
}

void select_neighbors_heuristic_into(const HnswGraph& graph, Metric metric, std::span<const Candidate> candidates,
                                     std::uint64_t max_links, std::vector<Candidate>& work,
                                     std::vector<std::uint64_t>& out) {
  work.clear();
  out.clear();
  // Diversity pass: keep a candidate unless an already kept node is nearer to it than the base point.
  for (const Candidate& c : candidates) {
    if (work.size() >= max_links) break;
    const auto c_vector = graph.vector(c.node);
    const bool dominated = std::any_of(work.begin(), work.end(), [&](const Candidate& s) {
      return c.distance > compute(metric, c_vector, graph.vector(s.node));
    });
    if (!dominated) work.push_back(c);
  }
  // Fill-up pass: the remaining candidates in order.
  for (const Candidate& c : candidates) {
    if (work.size() >= max_links) break;
    const bool taken = std::any_of(work.begin(), work.end(), [&](const Candidate& s) { return s.node == c.node; });
    if (!taken) work.push_back(c);
  }
  for (const Candidate& s : work) out.push_back(s.node);
}

std::vector<std::uint64_t> select_neighbors_heuristic(const HnswGraph& graph, Metric metric,
                                                      std::span<const Candidate> candidates,
                                                      std::uint64_t max_links) {
  std::vector<Candidate> work;
  std::vector<std::uint64_t> out;
  const std::size_t room = std::min<std::uint64_t>(max_links, candidates.size());
  work.reserve(room);
  out.reserve(room);
  select_neighbors_heuristic_into(graph, metric, candidates, max_links, work, out);
  return out;
}

}  // namespace norvu_hnsw
