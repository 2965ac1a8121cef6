// Layer search: greedy descent and beam search on one layer of the graph, and the diversity heuristic
// that picks neighbours from a beam search's output.
//
// Distances are compute(metric, query, vector of node), the query always first. Both heaps of the beam
// search order distances by one total order (numbers in numeric order, -0 equal to +0, NaN above every
// number, all NaNs equal) and never by node number; their push/pop mechanics are those of
// std::push_heap / std::pop_heap, which decides the order among equal distances.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "norvu_hnsw/distance.h"
#include "norvu_hnsw/graph.h"

namespace norvu_hnsw {

// A node with its distance to the point of the current search or selection.
struct Candidate {
  NodeId node;
  float distance;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Reusable buffers of the beam search. A new scratch has empty lists and epoch 0; the lists keep their
// capacity; `visited` only grows. Stamps are 16-bit, so that the array takes two bytes per node (per
// searching thread) and more of it stays in cache; the price is a full reset every 65,535 searches.
struct SearchScratch {
  std::vector<Candidate> candidates;   // min-heap of nodes still to expand
  std::vector<Candidate> results;      // max-heap of the best max(ef, 1) nodes found
  std::vector<std::uint16_t> visited;  // node n visited in this search exactly when visited[n] == epoch
  std::vector<Candidate> out;          // output of the last search, ascending by distance
  std::uint16_t epoch = 0;
  NodeList pending;  // unvisited neighbours of the node being expanded
  std::vector<float> pending_distances;
};

// out[i] = compute(metric, query, vector of nodes[i]) for every i, several rows at a time.
void distances_to(const HnswGraph& graph, Metric metric, std::span<const float> query,
                  std::span<const NodeId> nodes, float* out);

// Sorts ascending by distance, stably, by the plain float "less than" (insertion sort; lists of more
// than 64 entries by a merge sort that places NaN last).
void sort_by_distance(std::span<Candidate> entries);

// Keeps the `max_links` entries nearest by distance (an unstable selection at the cut, NaN farthest),
// then sorts them with sort_by_distance: the nearest-mode pruning of a neighbour list.
void keep_nearest(std::vector<Candidate>& entries, std::uint64_t max_links);

// Walks from `entry` to a local nearest node of `layer` and returns it with its distance; a neighbour
// replaces the current node only when strictly nearer (the earliest such in the list).
Candidate greedy_descent(const HnswGraph& graph, std::span<const float> query, std::uint64_t entry,
                         std::uint64_t layer, Metric metric);

// The up to max(ef, 1) nearest nodes reachable from `entry` on `layer`, ascending by distance: a view of
// scratch.out, valid until the scratch is used again.
std::span<const Candidate> beam_search_with_scratch(const HnswGraph& graph, std::span<const float> query,
                                                    std::uint64_t entry, std::uint64_t ef,
                                                    std::uint64_t layer, Metric metric,
                                                    SearchScratch& scratch);

// The same with working memory of the calling thread's own; returns an owned copy. Only reads the
// graph, so any number of threads may search one graph at once.
std::vector<Candidate> beam_search(const HnswGraph& graph, std::span<const float> query, std::uint64_t entry,
                                   std::uint64_t ef, std::uint64_t layer, Metric metric);

// The calling thread's own scratch (what beam_search uses). Results do not depend on its history.
SearchScratch& thread_search_scratch();

// What an earlier diversity pass decided about a candidate.
enum class Decided : std::uint8_t { kNothing, kTaken, kRejected };

// The diversity heuristic. `candidates` come ascending by their distance to the base point. A candidate
// is taken unless it is farther from the base point than from a node already taken (`nearer(c, taken)`
// tells); then the list is filled up to `max_links` with the remaining candidates in order. Leaves the
// chosen pairs in `work` and their nodes in `out` (both cleared first); returns how many the diversity
// pass took.
//
// `earlier` (empty, or one per candidate) spares distances when an earlier pass with the same base
// point and bound decided some of the candidates, which come in the order it saw them except that a
// taken one may now precede a rejected one at the same distance. Until this pass takes a candidate the
// earlier one did not decide, a decided candidate finds before it the nodes the earlier pass had taken
// before it (a rejected one perhaps more), so its decision stands.
template <class NearerToTaken>
std::size_t select_diverse_into(std::span<const Candidate> candidates, std::uint64_t max_links,
                                NearerToTaken&& nearer, std::vector<Candidate>& work, NodeList& out,
                                std::span<const Decided> earlier = {}) {
  work.clear();
  out.clear();
  // `out` mirrors the nodes of `work` throughout. Diversity pass:
  bool reuse = !earlier.empty();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (work.size() >= max_links) break;
    const Decided decided = reuse ? earlier[i] : Decided::kNothing;
    bool take;
    if (decided != Decided::kNothing) {
      take = decided == Decided::kTaken;
    } else {
      take = !nearer(c, std::span<const NodeId>(out));
      reuse = reuse && !take;
    }
    if (take) {
      work.push_back(c);
      out.push_back(c.node);
    }
  }
  const std::size_t diverse = work.size();
  // Fill-up pass: the remaining candidates in order.
  for (const Candidate& c : candidates) {
    if (work.size() >= max_links) break;
    if (std::find(out.begin(), out.end(), c.node) == out.end()) {
      work.push_back(c);
      out.push_back(c.node);
    }
  }
  return diverse;
}

// Whether some node of `taken` is strictly nearer to candidate c than c.distance, by the graph's vectors.
bool nearer_to_a_taken_node(const HnswGraph& graph, Metric metric, const Candidate& c,
                            std::span<const NodeId> taken);

// The diversity heuristic by the graph's vectors; returns how many the diversity pass took.
std::size_t select_neighbors_heuristic_into(const HnswGraph& graph, Metric metric,
                                            std::span<const Candidate> candidates, std::uint64_t max_links,
                                            std::vector<Candidate>& work, NodeList& out);

// The same with lists of its own; only reads the graph.
NodeList select_neighbors_heuristic(const HnswGraph& graph, Metric metric,
                                    std::span<const Candidate> candidates, std::uint64_t max_links);

}  // namespace norvu_hnsw
