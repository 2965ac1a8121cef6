// Pruning one neighbour list: its `max_links` nearest entries, or the diversity heuristic's choice. One
// routine for every caller, each with its own source of distances: the linking steps compute them from
// the graph's vectors, the replayed batch commit keeps those of a list's members across its prunes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "norvu_hnsw/search.h"

namespace norvu_hnsw {

// Work lists of pruning one list. The index keeps one for its own linking steps; threads that prune
// lists at once bring one each.
struct PruneScratch {
  std::vector<Candidate> entries;         // the list being pruned, with distances to its node
  std::vector<Candidate> heuristic_work;  // work list of the heuristic
  NodeList kept;                          // result of the heuristic
  std::vector<Decided> decided;           // per sorted entry: what the pass that made the list decided
};

// A list's tag (kept with it in the graph) records what the diversity pass that made it decided: its
// first `length` entries were all decided by that pass, which took the first `taken` of them. 0: nothing
// known (and always when the length does not fit in a byte).
inline std::uint16_t decided_tag(std::size_t length, std::size_t taken) {
  return length < 256 && taken <= length ? static_cast<std::uint16_t>(length << 8 | taken) : 0;
}

// Sorts the entries of `list` (in list order, with their distances) by distance, and leaves in
// `decided` what the pass recorded in `tag` decided about each sorted entry: nothing known leaves it
// empty, and so does a NaN distance, around which the sort keeps entries in list order.
inline void sort_with_decisions(std::span<const NodeId> list, std::uint16_t tag,
                                std::vector<Candidate>& entries, std::vector<Decided>& decided) {
  const std::size_t length = tag >> 8;
  const std::size_t taken = tag & 0xFFu;
  decided.clear();
  const bool known =
      length != 0 && length <= list.size() &&
      std::none_of(entries.begin(), entries.end(), [](const Candidate& c) { return std::isnan(c.distance); });
  if (!known) {
    sort_by_distance(entries);
    return;
  }
  // List positions ride through the sort in place of the nodes: the sort looks at distances only.
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].node = static_cast<NodeId>(i);
  sort_by_distance(entries);
  for (Candidate& entry : entries) {
    const std::size_t at = entry.node;
    decided.push_back(at >= length ? Decided::kNothing : at < taken ? Decided::kTaken : Decided::kRejected);
    entry.node = list[at];
  }
}

// Cuts `list`, kept with `tag`, down in place and returns the tag to keep with the result.
// `distances.fill(list, entries)` gives every entry with its distance to the list's node, in list order;
// `distances.nearer(c, taken)` is the heuristic's test.
template <class Distances>
std::uint16_t prune_with(Distances& distances, NodeList& list, std::uint16_t tag, std::uint64_t max_links,
                         bool heuristic, PruneScratch& scratch) {
  distances.fill(list, scratch.entries);
  if (!heuristic) {
    keep_nearest(scratch.entries, max_links);
    list.clear();
    for (const Candidate& c : scratch.entries) list.push_back(c.node);
    return 0;
  }
  // The entries that the pass which made the list decided keep their decisions until this pass takes a
  // new one.
  sort_with_decisions(list, tag, scratch.entries, scratch.decided);
  const std::size_t taken = select_diverse_into(
      scratch.entries, max_links,
      [&](const Candidate& c, std::span<const NodeId> taken) { return distances.nearer(c, taken); },
      scratch.heuristic_work, scratch.kept, scratch.decided);
  list.assign(scratch.kept.begin(), scratch.kept.end());
  return decided_tag(list.size(), taken);
}

}  // namespace norvu_hnsw
