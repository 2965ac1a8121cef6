// The consistency check of a graph read from a file. The file format can describe graphs that no
// sequence of insertions builds; the loader refuses those, so that every later operation on a loaded
// index stays inside its stored data.
#pragma once

#include <optional>
#include <string>

#include "norvu_hnsw/graph.h"

namespace norvu_hnsw {

// The first broken invariant of `fields`, in words ("m_max0 is 7, not 2 * m = 32"), or nothing when
// the graph is one that insertions can build as far as the search and insertion code relies on:
//   - dim >= 1, m >= 2, m_max0 = 2 * m, level_mult = 1 / ln(m) (to within rounding);
//   - node_count <= max_elements; vectors hold node_count * dim floats; node_count ids;
//   - the id map holds exactly the node_count pairs (ids[i], i), so the ids are distinct;
//   - an empty graph has no layer, no entry point and max_level 0;
//   - otherwise max_level <= 16, max_level + 1 layers, an entry point below node_count, every layer
//     with node_count lists, and every neighbour a node other than the list's own.
std::optional<std::string> find_inconsistency(const GraphFields& fields);

}  // namespace norvu_hnsw
