/*
 * Validates graph fields read from a file and returns the first broken rule as a message, or
 * nothing when all hold. find_inconsistency checks the parameters first, then the per-node stores,
 * then either the empty-graph rules or the layer rules, chosen by node_count. The order matters:
 * check_nodes divides by dim, which check_parameters has already proved nonzero, and check_layers
 * reads lists by node number only after it has confirmed each layer's size.
 */
#include "norvu_hnsw/graph_check.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "norvu_hnsw/level_rng.h"

namespace norvu_hnsw {
namespace {

// The words of a message, numbers in decimal and floats with every digit they need.
template <class... Parts>
std::string describe(const Parts&... parts) {
  std::ostringstream out;
  // With max_digits10, a rejected level_mult is printed with enough digits to tell it apart from 1
  // / ln(m).
  out.precision(std::numeric_limits<double>::max_digits10);
  (out << ... << parts);
  return out.str();
}

std::optional<std::string> check_parameters(const GraphFields& f) {
  if (f.dim == 0) return "dim is 0";
  if (f.m < 2) return describe("m is ", f.m, ", below 2");
  // Compared through the same saturating rule the constructor uses; for example, m = 16 requires
  // m_max0 = 32.
  if (f.m_max0 != layer0_max_links(f.m)) {
    return describe("m_max0 is ", f.m_max0, ", not 2 * m for m = ", f.m);
  }
  // The writer stores 1 / ln(m) as computed; allow for a logarithm that rounds differently.
  const double expected = 1.0 / std::log(static_cast<double>(f.m));
  // The tolerance is relative. For m = 16, expected ≈ 0.36067 and the allowed gap is about
  // 3.6e-13. The negated <= also rejects NaN, because every comparison with NaN is false.
  if (!(std::abs(f.level_mult - expected) <= 1e-12 * expected)) {
    return describe("level_mult is ", f.level_mult, ", not 1 / ln(m) for m = ", f.m);
  }
  return std::nullopt;
}

std::optional<std::string> check_nodes(const GraphFields& f) {
  const std::uint64_t n = f.node_count;
  if (n > kMaxNodes)
    return describe("node_count ", n, " exceeds the ", kMaxNodes, " nodes an index can hold");
  if (n > f.max_elements) return describe("node_count ", n, " exceeds max_elements ", f.max_elements);
  // The remainder test catches lengths that the quotient alone would accept; for example, 10
  // floats with dim 3 and node_count 3 give 10 / 3 = 3 but leave a remainder of 1.
  if (f.vectors.size() % f.dim != 0 || f.vectors.size() / f.dim != n) {
    return describe("the vector store holds ", f.vectors.size(),
                    " floats, not node_count * dim for node_count ", n, " and dim ", f.dim);
  }
  if (f.ids.size() != n) return describe(f.ids.size(), " ids for node_count ", n);
  // Equal sizes, together with each ids[i] mapping back to i, force the ids to be distinct: a
  // repeated id would need one key to map to two different nodes.
  if (f.id_to_index.size() != n) return describe(f.id_to_index.size(), " id map entries for node_count ", n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto it = f.id_to_index.find(f.ids[i]);
    if (it == f.id_to_index.end() || it->second != i) {
      return describe("the id map does not send id '", f.ids[i], "' to its node ", i);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_empty_graph(const GraphFields& f) {
  if (!f.layers.empty()) return describe("an empty index has ", f.layers.size(), " layers");
  if (f.entry_point) return describe("an empty index has entry point ", *f.entry_point);
  if (f.max_level != 0) return describe("an empty index has max_level ", f.max_level);
  return std::nullopt;
}

std::optional<std::string> check_layers(const GraphFields& f) {
  const std::uint64_t n = f.node_count;
  if (!f.entry_point) return describe("no entry point for node_count ", n);
  if (*f.entry_point >= n) return describe("entry point ", *f.entry_point, " is not below node_count ", n);
  // Bounding max_level first also keeps max_level + 1 from overflowing in the next test.
  if (f.max_level > kMaxLevel) return describe("max_level ", f.max_level, " is above ", kMaxLevel);
  if (f.layers.size() != f.max_level + 1) {
    return describe(f.layers.size(), " layers for max_level ", f.max_level);
  }
  for (std::size_t layer = 0; layer < f.layers.size(); ++layer) {
    const Layer& lists = f.layers[layer];
    // The size is confirmed before the inner loop indexes lists[node].
    if (lists.size() != n)
      return describe("layer ", layer, " holds ", lists.size(), " lists for node_count ", n);
    for (std::uint64_t node = 0; node < n; ++node) {
      for (const std::uint64_t nb : lists[node]) {
        if (nb >= n)
          return describe("node ", node, " on layer ", layer, " links to ", nb, ", not below node_count ", n);
        if (nb == node) return describe("node ", node, " on layer ", layer, " links to itself");
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_inconsistency(const GraphFields& fields) {
  if (auto found = check_parameters(fields)) return found;
  if (auto found = check_nodes(fields)) return found;
  // node_count 0 selects the rules for an empty graph; any other count requires layers and an
  // entry point.
  return fields.node_count == 0 ? check_empty_graph(fields) : check_layers(fields);
}

}  // namespace norvu_hnsw
