// Whole-graph checks shared by the batch tests and the batch benchmark: structural invariants,
// reachability over layer 0 and recall against exact neighbours.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "norvu_hnsw/index.h"

namespace norvu_hnsw::testing {

// Which nodes a breadth-first walk over layer 0 from the entry point reaches (1) and which not (0).
inline std::vector<char> reachable_nodes(const HnswGraph& graph) {
  std::vector<char> seen(graph.node_count(), 0);
  if (!graph.entry_point() || graph.layer_count() == 0) return seen;
  std::vector<std::uint64_t> queue = {*graph.entry_point()};
  seen[queue.front()] = 1;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    for (const std::uint64_t nb : graph.links(0, queue[head])) {
      if (nb < seen.size() && !seen[nb]) {
        seen[nb] = 1;
        queue.push_back(nb);
      }
    }
  }
  return seen;
}

inline std::size_t reachable_count(const HnswGraph& graph) {
  const auto seen = reachable_nodes(graph);
  return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 1));
}

// Why the graph breaks an invariant that holds once no pruning is pending, or "" when it holds: list
// bounds (m_max0 on layer 0, m above), no self or out-of-range or repeated links, the layer count one
// above max_level, and an entry point that reaches max_level.
inline std::string invariant_violation(const HnswGraph& graph) {
  if (graph.node_count() == 0) return graph.entry_point() ? "entry point in an empty graph" : "";
  if (!graph.entry_point()) return "no entry point";
  if (graph.layer_count() != graph.max_level() + 1) return "layer count is not max_level + 1";
  for (std::uint64_t l = 0; l < graph.layer_count(); ++l) {
    for (std::uint64_t node = 0; node < graph.node_count(); ++node) {
      const Links links = graph.links(l, node);
      std::vector<std::uint64_t> list(links.begin(), links.end());
      const std::string where = " (node " + std::to_string(node) + ", layer " + std::to_string(l) + ")";
      if (list.size() > graph.max_links(l)) return "list over its bound" + where;
      std::sort(list.begin(), list.end());
      if (std::adjacent_find(list.begin(), list.end()) != list.end()) return "repeated link" + where;
      for (const std::uint64_t nb : list) {
        if (nb == node || nb >= graph.node_count()) return "self or out-of-range link" + where;
      }
    }
  }
  // A node at the top level links to the other nodes there, so the entry point's top list is empty only
  // when no node of the top layer has any link.
  bool top_linked = false;
  for (std::uint64_t node = 0; node < graph.node_count(); ++node)
    top_linked = top_linked || !graph.links(graph.max_level(), node).empty();
  if (top_linked && graph.links(graph.max_level(), *graph.entry_point()).empty())
    return "entry point below the top layer";
  return "";
}

// Exact nearest neighbours of `query` among `base` rows under `metric`, nearest first.
inline std::vector<std::uint64_t> exact_neighbors(Metric metric, std::span<const float> base, std::size_t dim,
                                                  std::span<const float> query, std::size_t k) {
  std::vector<std::pair<float, std::uint64_t>> all(base.size() / dim);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = {compute(metric, query, base.subspan(i * dim, dim)), i};
  k = std::min(k, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
  std::vector<std::uint64_t> ids(k);
  for (std::size_t i = 0; i < k; ++i) ids[i] = all[i].second;
  return ids;
}

// Share of the exact neighbours (ids are row numbers) found among the hits, over all queries.
inline double recall(const std::vector<std::vector<HnswResult>>& hits,
                     const std::vector<std::vector<std::uint64_t>>& exact) {
  std::size_t found = 0;
  std::size_t wanted = 0;
  for (std::size_t q = 0; q < exact.size(); ++q) {
    for (const std::uint64_t id : exact[q]) {
      const std::string name = std::to_string(id);
      found += std::any_of(hits[q].begin(), hits[q].end(), [&](const HnswResult& h) { return h.id == name; });
    }
    wanted += exact[q].size();
  }
  return wanted == 0 ? 1.0 : static_cast<double>(found) / static_cast<double>(wanted);
}

}  // namespace norvu_hnsw::testing
