// HnswGraph: the store of the vector index: parameters, vectors, ids, the id map, the neighbour lists
// of every layer, the entry point, the top level and the node count.
//
// Nodes are numbered densely from 0 in insertion order and never removed; node i is entry i of `ids`,
// row i of `vectors` and entry i of every layer. Node numbers are 32-bit (at most kMaxNodes nodes); the
// lists live in a LinkStore, and GraphFields is their form in the index file. Invariants kept by the
// insertion code: every layer holds exactly node_count lists (possibly empty); a list never holds its
// own node and only numbers below node_count; a node has a non-empty list on layer l only if its level
// is at least l; after pruning a list holds at most m_max0 entries on layer 0 and m above (more only
// while its pruning is deferred).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvu_core/fxhash.h"
#include "norvu_hnsw/link_store.h"

namespace norvu_hnsw {

// The index file's form of the lists.
using NeighborList = std::vector<std::uint64_t>;  // node numbers, in link order
using Layer = std::vector<NeighborList>;          // one list per node, size node_count
using IdMap = std::unordered_map<std::string, std::uint64_t, norvu_core::FxHash, std::equal_to<>>;

// The thirteen fields of a graph in the order of the index file: the form the file's codec reads and
// writes and the loader validates. HnswGraph keeps its lists in a LinkStore.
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

// Allocates on 64-byte boundaries, so that the vector store begins on a cache line.
template <class T>
struct CacheAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  CacheAligned() = default;
  template <class U>
  CacheAligned(const CacheAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  friend bool operator==(const CacheAligned&, const CacheAligned&) { return true; }
};

// Nodes are numbered in 32 bits: a graph holds at most this many.
constexpr std::uint64_t kMaxNodes = std::uint64_t{1} << 32;

class HnswGraph {
 public:
  // Faults with "m must be at least 2" (m < 2, tested first) or "dim must be positive" (dim 0).
  // Reserves room for max_elements vectors, ids, map entries and layer-0 lists (within reason: an
  // enormous capacity reserves less and the containers grow).
  HnswGraph(std::uint64_t dim, std::uint64_t m, std::uint64_t ef_construction, std::uint64_t max_elements);

  // A graph of consistent fields (graph_check.h), for a loader that has validated them.
  static HnswGraph from_fields(GraphFields fields);
  // A copy of every field in the index file's form (for tests).
  GraphFields fields() const;
  // The fields without vectors, ids, id map and layers, which the index file's writer reads in place.
  GraphFields scalar_fields() const;

  std::uint64_t dim() const { return dim_; }
  std::uint64_t m() const { return m_; }
  std::uint64_t m_max0() const { return m_max0_; }
  double level_mult() const { return level_mult_; }
  std::uint64_t ef_construction() const { return ef_construction_; }
  std::uint64_t max_elements() const { return max_elements_; }
  // How many nodes fit: max_elements, and never more than 32-bit numbers can name.
  std::uint64_t capacity() const { return std::min(max_elements_, kMaxNodes); }
  std::uint64_t node_count() const { return node_count_; }
  std::optional<std::uint64_t> entry_point() const { return entry_point_; }
  std::uint64_t max_level() const { return max_level_; }
  std::size_t layer_count() const { return links_.layer_count(); }

  // M of a layer: m_max0 on layer 0, m above.
  std::uint64_t max_links(std::uint64_t layer) const { return layer == 0 ? m_max0_ : m_; }

  // The row of node `node` (faults when it lies outside the stored vectors).
  std::span<const float> vector(std::uint64_t node) const;
  // Start of the row store; row i begins at i * dim, for i below stored_rows().
  const float* vector_data() const { return vectors_.data(); }
  std::uint64_t stored_rows() const { return vectors_.size() / dim_; }
  std::span<const float> vectors() const { return vectors_; }
  const std::string& id(std::uint64_t node) const { return ids_.at(node); }
  const std::vector<std::string>& ids() const { return ids_; }
  const IdMap& id_map() const { return id_to_index_; }
  std::optional<std::uint64_t> find(std::string_view id) const;
  bool contains(std::string_view id) const { return id_to_index_.contains(id); }

  // The list of `node` on `layer`: empty when the layer or the node does not exist.
  Links links(std::uint64_t layer, std::uint64_t node) const { return links_.links(layer, node); }
  // Where that list's slot lies and how long slots of the layer are, to prefetch it unread.
  const void* links_address(std::uint64_t layer, std::uint64_t node) const {
    return links_.slot_address(layer, node);
  }
  std::size_t links_bytes(std::uint64_t layer) const { return links_.slot_bytes(layer); }
  // Whether `node` has a list on `layer` (both exist).
  bool has_list(std::uint64_t layer, std::uint64_t node) const {
    return layer < links_.layer_count() && node < node_count_;
  }
  // Appends `nb` to an existing list and returns its new length.
  std::size_t append_link(std::uint64_t layer, std::uint64_t node, NodeId nb) {
    return links_.append(layer, node, nb);
  }
  // Replaces an existing list, and the tag kept with it; `list` must not view the graph's own lists.
  void set_links(std::uint64_t layer, std::uint64_t node, std::span<const NodeId> list,
                 std::uint16_t tag = 0) {
    links_.assign(layer, node, list, tag);
  }
  // The tag kept with a list: what its last writer noted about it, 0 for nothing (see LinkStore).
  std::uint16_t links_tag(std::uint64_t layer, std::uint64_t node) const { return links_.tag(layer, node); }

  // Makes layers up to `level` exist, holding empty lists.
  void ensure_levels(std::uint64_t level) { links_.ensure_levels(level); }
  // Appends a node (id, row, an empty list on every layer up to `level`) and returns its number. The
  // caller has tested the row's length, the capacity and the id's absence, and sets the entry point.
  std::uint64_t append_node(std::string_view id, std::span<const float> vector, std::uint64_t level);
  // Makes `node` the entry point at `level`.
  void set_entry_point(std::uint64_t node, std::uint64_t level);

 private:
  HnswGraph(std::uint64_t dim, std::uint64_t m, std::uint64_t m_max0, double level_mult,
            std::uint64_t ef_construction, std::uint64_t max_elements);

  std::uint64_t dim_, m_, m_max0_;
  double level_mult_;
  std::uint64_t ef_construction_, max_elements_;
  std::vector<float, CacheAligned<float>> vectors_;  // node_count * dim floats, row after row
  std::vector<std::string> ids_;
  IdMap id_to_index_;
  LinkStore links_;
  std::optional<std::uint64_t> entry_point_;
  std::uint64_t max_level_ = 0;
  std::uint64_t node_count_ = 0;
};

}  // namespace norvu_hnsw
