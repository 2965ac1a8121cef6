/*
 * Tests the graph container on its own: constructor checks that throw Fault, the state of a new
 * graph, storage for huge capacities, and appending nodes, which creates layers up to each node's
 * level. A second group drives the per-layer link store, growing lists past their room and
 * shrinking them back while tracking their tags. expect_fault runs a constructor and requires a
 * Fault with exactly the given message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "norvu_core/fault.h"
#include "norvu_hnsw/graph.h"

namespace norvu_hnsw {
namespace {

void expect_fault(auto make, const char* message) {
  try {
    make();
    // Reached only if make() returned normally.
    ADD_FAILURE() << "no fault, expected " << message;
  } catch (const norvu_core::Fault& f) {
    EXPECT_STREQ(f.what(), message);
  }
}

TEST(HnswGraph, ConstructorAssertionsMOnesFirst) {
  // m is checked before dim, so m = 1 or 0 with dim 0 still reports the m fault, and only m = 2
  // reaches the dim check.
  expect_fault([] { HnswGraph(4, 1, 200, 10); }, "m must be at least 2");
  expect_fault([] { HnswGraph(4, 0, 200, 10); }, "m must be at least 2");
  expect_fault([] { HnswGraph(0, 1, 200, 10); }, "m must be at least 2");
  expect_fault([] { HnswGraph(0, 2, 200, 10); }, "dim must be positive");
}

TEST(HnswGraph, NewGraphIsEmpty) {
  const HnswGraph g(1, 2, 200, 10);
  // For m = 2, m_max0 is 2 * m = 4 and level_mult is 1 / ln 2.
  EXPECT_EQ(g.m_max0(), 4u);
  EXPECT_DOUBLE_EQ(g.level_mult(), 1.0 / std::log(2.0));
  EXPECT_EQ(g.layer_count(), 0u);
  EXPECT_FALSE(g.entry_point());
  EXPECT_EQ(g.max_level(), 0u);
  EXPECT_EQ(g.node_count(), 0u);
}

TEST(HnswGraph, EnormousCapacityDoesNotReserveItAll) {
  for (const std::uint64_t dim : {std::uint64_t{1} << 20, std::uint64_t{1} << 40}) {
    // A dim and capacity of 2^40 each could never be reserved up front, so the graph must not
    // allocate for max_elements when it is built.
    HnswGraph g(dim, 16, 200, std::uint64_t{1} << 40);
    EXPECT_EQ(g.max_elements(), std::uint64_t{1} << 40);
  }
  // Even with a capacity of 2^62, an append works normally, so storage grows only with the nodes
  // actually added.
  HnswGraph small(2, 2, 10, std::uint64_t{1} << 62);
  small.append_node("a", std::vector<float>{1, 2}, 0);
  EXPECT_EQ(small.vector(0)[1], 2.0f);
}

TEST(HnswGraph, AppendAndEnsureLevels) {
  HnswGraph g(2, 2, 200, 10);
  // A node at level 2 makes layers 0, 1 and 2, each holding a list slot for it.
  EXPECT_EQ(g.append_node("a", std::vector<float>{1, 2}, 2), 0u);
  EXPECT_EQ(g.layer_count(), 3u);
  for (std::uint64_t l = 0; l < 3; ++l) EXPECT_EQ(g.fields().layers[l].size(), 1u);
  for (const char* id : {"b", "c", "d", "e"}) g.append_node(id, std::vector<float>{3, 4}, 0);
  EXPECT_EQ(g.node_count(), 5u);
  // Level-0 nodes added later still get a slot in every existing layer, so each layer holds
  // node_count lists.
  for (std::uint64_t l = 0; l < 3; ++l) EXPECT_EQ(g.fields().layers[l].size(), 5u);
  // ensure_levels(3) adds layer 3 with slots for all five nodes. A lower request leaves the layer
  // count as it is.
  g.ensure_levels(3);
  EXPECT_EQ(g.layer_count(), 4u);
  EXPECT_EQ(g.fields().layers[3].size(), 5u);
  g.ensure_levels(2);
  EXPECT_EQ(g.layer_count(), 4u);
  EXPECT_EQ(g.find("c"), 2u);
  EXPECT_FALSE(g.find("z"));
  EXPECT_EQ(g.vector(4)[1], 4.0f);
  EXPECT_EQ(g.id(1), "b");
  // Index 5 is one past the last node and throws instead of returning.
  EXPECT_THROW(g.vector(5), norvu_core::Fault);
  // Node 4 has no list on layer 0 yet, and links on a missing list read as empty.
  EXPECT_FALSE(g.has_list(4, 0));
  EXPECT_TRUE(g.links(4, 0).empty());
}

}  // namespace
}  // namespace norvu_hnsw

namespace norvu_hnsw {
namespace {

// Copies a Links view into an owned NodeList, so that lists can be compared with ==.
NodeList as_list(Links links) { return NodeList(links.begin(), links.end()); }

// Lists grow past their room into the side store and come back, their tags kept by appends and replaced
// by every assignment; writing a list above a node's top gives the node room there and keeps its lower
// lists.
TEST(LinkStore, ListsOutgrowTheirRoomAndShrinkBack) {
  // add_node's argument is the node's top layer: the node added with top 2 gives layer_count 3.
  // The nodes are numbered 0, 1, 2 in the order they are added.
  LinkStore store(3, 2);
  store.add_node(0);
  store.add_node(2);
  store.add_node(1);
  ASSERT_EQ(store.layer_count(), 3u);
  const struct {
    std::uint64_t layer, node;
  } lists[] = {{0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 0}, {1, 0}, {0, 0}};
  for (const auto& [layer, node] : lists) {
    NodeList expected;
    for (NodeId nb = 0; nb < 7; ++nb) {
      expected.push_back(nb);
      // append returns the list's new length.
      ASSERT_EQ(store.append(layer, node, nb), expected.size());
      ASSERT_EQ(as_list(store.links(layer, node)), expected) << layer << " " << node;
    }
    for (const NodeList& replacement : {NodeList{9, 8, 7, 6, 5}, NodeList{5}, NodeList{4, 3, 2, 1, 0}}) {
      // The replacements are longer and shorter than the current list. Each one takes the tag, and
      // the following append keeps it.
      store.assign(layer, node, replacement, 0xABCD);
      ASSERT_EQ(as_list(store.links(layer, node)), replacement) << layer << " " << node;
      store.append(layer, node, 11);
      ASSERT_EQ(store.tag(layer, node), 0xABCD);
    }
    // Assigning without a tag resets the tag to 0. The value 10 * layer + node differs for each
    // list, so the final loop would notice one list overwriting another.
    store.assign(layer, node, NodeList{static_cast<NodeId>(10 * layer + node)});
    ASSERT_EQ(store.tag(layer, node), 0);
  }
  for (const auto& [layer, node] : lists) {
    EXPECT_EQ(as_list(store.links(layer, node)), NodeList{static_cast<NodeId>(10 * layer + node)});
  }
  // A list never written, a layer above every node's top, and a node number never added all read
  // as empty.
  EXPECT_TRUE(store.links(0, 2).empty());
  EXPECT_TRUE(store.links(3, 1).empty());
  EXPECT_TRUE(store.links(0, 3).empty());
}

}  // namespace
}  // namespace norvu_hnsw
