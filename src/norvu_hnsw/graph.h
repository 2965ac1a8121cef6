// HnswGraph: the store of the vector index: parameters, vectors, ids, the id map, the neighbour lists
// of every layer, the entry point, the top level and the node count.
//
// Nodes are numbered densely from 0 in insertion order and never removed; node i is entry i of `ids`,
// row i of `vectors` and entry i of every layer. Invariants kept by the insertion code: every layer holds
// exactly node_count lists; a list never holds its own node and only numbers below node_count; a node has
// a non-empty list on layer l only if its level is at least l; after pruning a list holds at most m_max0
// entries on layer 0 and m above (more only while its pruning is deferred).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvu_core/fxhash.h"

namespace norvu_hnsw {

using NeighborList = std::vector<std::uint64_t>;  // node numbers, in link order
using Layer = std::vector<NeighborList>;          // one list per node, size node_count
using IdMap = std::unordered_map<std::string, std::uint64_t, norvu_core::FxHash, std::equal_to<>>;

// The thirteen fields of a graph in their declaration order, which is also the order of the index file.
struct GraphFields {
  std::uint64_t dim = 0;                     // length of every vector, at least 1
  std::uint64_t m = 0;                       // largest list on layers >= 1, at least 2
  std::uint64_t m_max0 = 0;                  // largest list on layer 0: 2 * m
  double level_mult = 0.0;                   // 1 / ln(m)
  std::uint64_t ef_construction = 0;         // basis of the insertion beam width
  std::uint64_t max_elements = 0;            // capacity
  std::vector<float> vectors;                // node_count * dim floats, row after row
  std::vector<std::string> ids;              // size node_count, all distinct
  IdMap id_to_index;                         // id -> node, exactly node_count pairs
  std::vector<Layer> layers;                 // empty for an empty graph, else 1 + highest level
  std::optional<std::uint64_t> entry_point;  // absent exactly when the graph is empty
  std::uint64_t max_level = 0;               // level of the entry point
  std::uint64_t node_count = 0;
};

// The longest list layer 0 keeps: 2 * m, saturated so that an absurd m cannot wrap it to a small bound.
constexpr std::uint64_t layer0_max_links(std::uint64_t m) {
  return m > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                           : 2 * m;
}

class HnswGraph {
 public:
  // Faults with "m must be at least 2" (m < 2, tested first) or "dim must be positive" (dim 0).
  // Reserves room for max_elements vectors, ids and map entries (within reason: an enormous capacity
  // reserves less and the containers grow).
  HnswGraph(std::uint64_t dim, std::uint64_t m, std::uint64_t ef_construction, std::uint64_t max_elements);

  // Takes the fields as they stand, checking nothing: for a loader that validates them itself.
  static HnswGraph from_fields(GraphFields fields);
  // Every field, read-only (for the index file's writer and for tests).
  const GraphFields& fields() const { return f_; }

  std::uint64_t dim() const { return f_.dim; }
  std::uint64_t m() const { return f_.m; }
  std::uint64_t m_max0() const { return f_.m_max0; }
  double level_mult() const { return f_.level_mult; }
  std::uint64_t ef_construction() const { return f_.ef_construction; }
  std::uint64_t max_elements() const { return f_.max_elements; }
  std::uint64_t node_count() const { return f_.node_count; }
  std::optional<std::uint64_t> entry_point() const { return f_.entry_point; }
  std::uint64_t max_level() const { return f_.max_level; }
  std::size_t layer_count() const { return f_.layers.size(); }

  // M of a layer: m_max0 on layer 0, m above.
  std::uint64_t max_links(std::uint64_t layer) const { return layer == 0 ? f_.m_max0 : f_.m; }

  // The row of node `node` (faults when it lies outside the stored vectors).
  std::span<const float> vector(std::uint64_t node) const;
  // Start of the row store; row i begins at i * dim, for i below stored_rows().
  const float* vector_data() const { return f_.vectors.data(); }
  std::uint64_t stored_rows() const { return f_.vectors.size() / f_.dim; }
  const std::string& id(std::uint64_t node) const { return f_.ids.at(node); }
  std::optional<std::uint64_t> find(std::string_view id) const;
  bool contains(std::string_view id) const { return f_.id_to_index.contains(id); }

  // The lists of one layer (layer < layer_count()).
  const Layer& layer(std::uint64_t layer) const { return f_.layers[layer]; }
  // The list of `node` on `layer`, or null when the layer or the node's list does not exist.
  const NeighborList* neighbors(std::uint64_t layer, std::uint64_t node) const;
  NeighborList* neighbors_mut(std::uint64_t layer, std::uint64_t node);

  // Appends layers of node_count empty lists until layer `level` exists.
  void ensure_levels(std::uint64_t level);
  // Appends a node (id, row, an empty list on every layer up to `level`) and returns its number. The
  // caller has tested the row's length, the capacity and the id's absence, and sets the entry point.
  std::uint64_t append_node(std::string_view id, std::span<const float> vector, std::uint64_t level);
  // Makes `node` the entry point at `level`.
  void set_entry_point(std::uint64_t node, std::uint64_t level);

 private:
  HnswGraph() = default;
  GraphFields f_;
};

}  // namespace norvu_hnsw
