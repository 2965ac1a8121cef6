/*
 * Stores the index's graph and builds it in three ways. The public constructor checks m and dim,
 * derives m_max0 = 2 * m and level_mult = 1 / ln(m), and reserves containers up to fixed caps.
 * from_fields rebuilds a graph from its file form, and fields and scalar_fields turn it back into
 * that form. append_node grows the ids, id map, row store, node count and link slots together, so
 * node i stays entry i of each; the caller then sets the entry point. The LinkStore gives each
 * list a fixed slot, sized by list_room separately for layer 0 and the layers above.
 */
#include "norvu_hnsw/graph.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "norvu_core/fault.h"

namespace norvu_hnsw {
namespace {

// Up-front reservations stop here; beyond them the containers grow as nodes arrive.
constexpr std::uint64_t kMaxReservedFloats = std::uint64_t{1} << 26;  // 256 MiB of vectors
// That is 4,194,304 nodes; a larger max_elements reserves this many ids, map entries and link
// slots.
constexpr std::uint64_t kMaxReservedNodes = std::uint64_t{1} << 22;

// The reservation is only an optimisation: when memory is short, the container grows on demand instead.
template <class Container>
void reserve_if_possible(Container& container, std::uint64_t count) {
  // Only std::bad_alloc is caught; the container keeps its old capacity and later insertions grow
  // it.
  try {
    container.reserve(count);
  } catch (const std::bad_alloc&) {
  }
}

// Fixed room of a list: its bound plus one, so that the link that overfills it fits until the prune;
// bounded so that an absurd m cannot ask for absurd memory (longer lists spill).
std::uint64_t list_room(std::uint64_t max_links) {
  constexpr std::uint64_t kMostRoom = 4096;
  // The min also stops the + 1 from wrapping a saturated bound. For example, m = 16 gives 17 and
  // m_max0 = 32 gives 33, while m_max0 = UINT64_MAX gives 4096.
  return std::min(max_links, kMostRoom - 1) + 1;
}

// The constructor's assertions, m first; gives dim back.
std::uint64_t checked_dim(std::uint64_t dim, std::uint64_t m) {
  // This runs in the delegating constructor's argument list, before the body divides
  // kMaxReservedFloats by dim, so that division never sees 0.
  norvu_core::fault_unless(m >= 2, "m must be at least 2");
  norvu_core::fault_unless(dim != 0, "dim must be positive");
  return dim;
}

}  // namespace

// Takes m_max0 and level_mult as given and checks nothing; from_fields uses it so that loaded
// values are kept as stored.
HnswGraph::HnswGraph(std::uint64_t dim, std::uint64_t m, std::uint64_t m_max0, double level_mult,
                     std::uint64_t ef_construction, std::uint64_t max_elements)
    : dim_(dim),
      m_(m),
      m_max0_(m_max0),
      level_mult_(level_mult),
      ef_construction_(ef_construction),
      max_elements_(max_elements),
      links_(list_room(m_max0), list_room(m)) {}

// For m = 16, level_mult = 1 / ln 16 ≈ 0.3607 and m_max0 = 32.
HnswGraph::HnswGraph(std::uint64_t dim, std::uint64_t m, std::uint64_t ef_construction,
                     std::uint64_t max_elements)
    : HnswGraph(checked_dim(dim, m), m, layer0_max_links(m), 1.0 / std::log(static_cast<double>(m)),
                ef_construction, max_elements) {
  // reserved_rows * dim never exceeds 2^26. For example, dim 128 and max_elements 1,000,000
  // reserve 524,288 rows, which is 67,108,864 floats.
  const std::uint64_t reserved_rows = std::min(max_elements, kMaxReservedFloats / dim);
  const std::uint64_t reserved_nodes = std::min(max_elements, kMaxReservedNodes);
  reserve_if_possible(vectors_, reserved_rows * dim);
  reserve_if_possible(id_to_index_, reserved_nodes);
  reserve_if_possible(ids_, reserved_nodes);
  links_.reserve(reserved_nodes);
}

HnswGraph HnswGraph::from_fields(GraphFields f) {
  // Expects fields that have passed find_inconsistency; it reserves nothing beyond node_count link
  // slots.
  HnswGraph graph(f.dim, f.m, f.m_max0, f.level_mult, f.ef_construction, f.max_elements);
  norvu_core::fault_unless(f.node_count <= kMaxNodes, "node numbers are 32-bit");
  graph.vectors_.assign(f.vectors.begin(), f.vectors.end());
  graph.ids_ = std::move(f.ids);
  graph.id_to_index_ = std::move(f.id_to_index);
  graph.entry_point_ = f.entry_point;
  graph.max_level_ = f.max_level;
  graph.node_count_ = f.node_count;
  // A node's slots reach up to the highest layer where it has links.
  std::vector<std::uint64_t> tops(f.node_count, 0);
  for (std::uint64_t layer = 0; layer < f.layers.size(); ++layer) {
    // The bound of node_count keeps a layer with extra lists from indexing past tops.
    for (std::uint64_t node = 0; node < std::min<std::uint64_t>(f.layers[layer].size(), f.node_count);
         ++node) {
      if (!f.layers[layer][node].empty()) tops[node] = layer;
    }
  }
  graph.links_.reserve(f.node_count);
  // Slots are added in node order, so slot i belongs to node i.
  for (const std::uint64_t top : tops) graph.links_.add_node(top);
  // This keeps layer_count equal to layers.size() even when no node has a list on the top layer.
  if (!f.layers.empty()) graph.links_.ensure_levels(f.layers.size() - 1);
  // One buffer is reused for every list instead of allocating one per list.
  NodeList narrow;
  for (std::uint64_t layer = 0; layer < f.layers.size(); ++layer) {
    for (std::uint64_t node = 0; node < std::min<std::uint64_t>(f.layers[layer].size(), f.node_count);
         ++node) {
      const NeighborList& list = f.layers[layer][node];
      if (list.empty()) continue;
      narrow.clear();
      for (const std::uint64_t nb : list) {
        // Each neighbour is checked against node_count before it is narrowed to NodeId.
        norvu_core::fault_unless(nb < f.node_count, "neighbour number outside the graph");
        narrow.push_back(static_cast<NodeId>(nb));
      }
      graph.links_.assign(layer, node, narrow);
    }
  }
  return graph;
}

GraphFields HnswGraph::scalar_fields() const {
  GraphFields f;
  f.dim = dim_;
  f.m = m_;
  f.m_max0 = m_max0_;
  f.level_mult = level_mult_;
  f.ef_construction = ef_construction_;
  f.max_elements = max_elements_;
  f.entry_point = entry_point_;
  f.max_level = max_level_;
  f.node_count = node_count_;
  return f;
}

GraphFields HnswGraph::fields() const {
  GraphFields f = scalar_fields();
  f.vectors.assign(vectors_.begin(), vectors_.end());
  f.ids = ids_;
  f.id_to_index = id_to_index_;
  // Every layer gets node_count lists; links() yields an empty one wherever the store has none.
  f.layers.resize(layer_count(), Layer(node_count_));
  for (std::uint64_t layer = 0; layer < f.layers.size(); ++layer) {
    for (std::uint64_t node = 0; node < node_count_; ++node) {
      const Links list = links(layer, node);
      f.layers[layer][node].assign(list.begin(), list.end());
    }
  }
  return f;
}

std::span<const float> HnswGraph::vector(std::uint64_t node) const {
  // vectors_.size() / dim_ counts only complete rows.
  norvu_core::fault_unless(node < vectors_.size() / dim_, "node has no stored vector");
  return {vectors_.data() + node * dim_, dim_};
}

std::optional<std::uint64_t> HnswGraph::find(std::string_view id) const {
  const auto it = id_to_index_.find(id);
  if (it == id_to_index_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t HnswGraph::append_node(std::string_view id, std::span<const float> vector,
                                     std::uint64_t level) {
  // The number is the count before the append, which keeps numbering dense from 0.
  const std::uint64_t node = node_count_;
  norvu_core::fault_unless(node < kMaxNodes, "node numbers are 32-bit");
  id_to_index_.emplace(std::string(id), node);
  ids_.emplace_back(id);
  vectors_.insert(vectors_.end(), vector.begin(), vector.end());
  node_count_ = node + 1;
  links_.add_node(level);
  return node;
}

void HnswGraph::set_entry_point(std::uint64_t node, std::uint64_t level) {
  entry_point_ = node;
  max_level_ = level;
}

}  // namespace norvu_hnsw
