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
constexpr std::uint64_t kMaxReservedNodes = std::uint64_t{1} << 22;

// The reservation is only an optimisation: when memory is short, the container grows on demand instead.
template <class Container>
void reserve_if_possible(Container& container, std::uint64_t count) {
  try {
    container.reserve(count);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

HnswGraph::HnswGraph(std::uint64_t dim, std::uint64_t m, std::uint64_t ef_construction,
                     std::uint64_t max_elements) {
  norvu_core::fault_unless(m >= 2, "m must be at least 2");
  norvu_core::fault_unless(dim != 0, "dim must be positive");
  const std::uint64_t reserved_rows = std::min(max_elements, kMaxReservedFloats / dim);
  const std::uint64_t reserved_nodes = std::min(max_elements, kMaxReservedNodes);
  reserve_if_possible(f_.vectors, reserved_rows * dim);
  reserve_if_possible(f_.id_to_index, reserved_nodes);
  reserve_if_possible(f_.ids, reserved_nodes);
  f_.dim = dim;
  f_.m = m;
  f_.m_max0 = layer0_max_links(m);
  f_.level_mult = 1.0 / std::log(static_cast<double>(m));
  f_.ef_construction = ef_construction;
  f_.max_elements = max_elements;
}

HnswGraph HnswGraph::from_fields(GraphFields fields) {
  HnswGraph graph;
  graph.f_ = std::move(fields);
  return graph;
}

std::span<const float> HnswGraph::vector(std::uint64_t node) const {
  norvu_core::fault_unless(node < f_.vectors.size() / f_.dim, "node has no stored vector");
  return {f_.vectors.data() + node * f_.dim, f_.dim};
}

std::optional<std::uint64_t> HnswGraph::find(std::string_view id) const {
  const auto it = f_.id_to_index.find(id);
  if (it == f_.id_to_index.end()) return std::nullopt;
  return it->second;
}

const NeighborList* HnswGraph::neighbors(std::uint64_t layer, std::uint64_t node) const {
  if (layer >= f_.layers.size() || node >= f_.layers[layer].size()) return nullptr;
  return &f_.layers[layer][node];
}

NeighborList* HnswGraph::neighbors_mut(std::uint64_t layer, std::uint64_t node) {
  if (layer >= f_.layers.size() || node >= f_.layers[layer].size()) return nullptr;
  return &f_.layers[layer][node];
}

void HnswGraph::ensure_levels(std::uint64_t level) {
  while (f_.layers.size() <= level) f_.layers.emplace_back(f_.node_count);
}

std::uint64_t HnswGraph::append_node(std::string_view id, std::span<const float> vector,
                                     std::uint64_t level) {
  const std::uint64_t node = f_.node_count;
  f_.id_to_index.emplace(std::string(id), node);
  f_.ids.emplace_back(id);
  f_.vectors.insert(f_.vectors.end(), vector.begin(), vector.end());
  f_.node_count = node + 1;
  for (Layer& layer : f_.layers) {
    if (layer.size() <= node) layer.emplace_back();
  }
  ensure_levels(level);
  return node;
}

void HnswGraph::set_entry_point(std::uint64_t node, std::uint64_t level) {
  f_.entry_point = node;
  f_.max_level = level;
}

}  // namespace norvu_hnsw
