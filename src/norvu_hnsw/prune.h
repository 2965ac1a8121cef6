// Pruning one neighbour list: its `max_links` nearest entries, or the diversity heuristic's choice. One
// routine for every caller, each with its own source of distances: the linking steps compute them from
// the graph's vectors, the replayed batch commit keeps those of a list's members across its prunes.
#pragma once

#include <cstdint>
#include <vector>

#include "norvu_hnsw/search.h"

namespace norvu_hnsw {

// Work lists of pruning one list. The index keeps one for its own linking steps; threads that prune
// lists at once bring one each.
struct PruneScratch {
  std::vector<Candidate> entries;         // the list being pruned, with distances to its node
  std::vector<Candidate> heuristic_work;  // work list of the heuristic
  NodeList kept;                          // result of the heuristic
};

// Cuts `list` down in place. `distances.fill(list, entries)` gives every entry with its distance to the
// list's node, in list order; `distances.nearer(c, taken)` is the heuristic's test.
template <class Distances>
void prune_with(Distances& distances, NodeList& list, std::uint64_t max_links, bool heuristic,
                PruneScratch& scratch) {
  distances.fill(list, scratch.entries);
  if (heuristic) {
    sort_by_distance(scratch.entries);
    select_diverse_into(
        scratch.entries, max_links,
        [&](const Candidate& c, std::span<const NodeId> taken) { return distances.nearer(c, taken); },
        scratch.heuristic_work, scratch.kept);
    list.assign(scratch.kept.begin(), scratch.kept.end());
  } else {
    keep_nearest(scratch.entries, max_links);
    list.clear();
    for (const Candidate& c : scratch.entries) list.push_back(c.node);
  }
}

}  // namespace norvu_hnsw
