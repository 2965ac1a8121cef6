/*
 * Exercises the HNSW index from end to end: the level generator, the order in which add reports
 * its errors, determinism under a fixed seed, structural invariants, search edge cases, cosine
 * normalization, and inner-product recall against brute force. make_index fixes ef_construction at
 * 200 and ef_search at 50, with the heuristic on, so each test varies only what it studies. Later
 * tests call the linking steps directly to check pruning with and without recorded decisions. The
 * last test pins whole seeded graphs by a hash of every list, so any change in link order or
 * tie-breaking shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ann_data.h"
#include "norvu_core/fault.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

using testing::random_rows;

HnswIndex make_index(std::uint64_t dim, Metric metric, std::uint64_t max_elements = 1000,
                     std::optional<std::uint64_t> seed = 42, std::uint64_t m = 16) {
  return HnswIndex(dim, metric, m, 200, max_elements, 50, true, seed);
}

// Row i of a flat row-major array with dim floats per row.
std::span<const float> row(const std::vector<float>& rows, std::size_t i, std::size_t dim) {
  return std::span<const float>(rows).subspan(i * dim, dim);
}

TEST(LevelRng, SeedingAndLevels) {
  // All-zero seed bytes fall back to SplitMix64's first outputs.
  const std::array<std::uint8_t, 32> zeros{};
  // The pinned first state word makes any change in how seed bytes are expanded visible.
  EXPECT_EQ(Xoshiro256pp::from_seed_bytes(zeros).state()[0], 0xe220a8397b1dcdafULL);
  // A seed of 0 still expands to a non-zero state (PCG32 steps), and seeds differ from each other.
  EXPECT_NE(Xoshiro256pp::seed_from_u64(0).state(), Xoshiro256pp::from_seed_bytes(zeros).state());
  EXPECT_NE(Xoshiro256pp::seed_from_u64(1).state(), Xoshiro256pp::seed_from_u64(2).state());
  // The smallest draws give the cap 16, however small m is.
  EXPECT_EQ(level_from_draw(0, 1.0 / std::log(2.0)), 16u);
  EXPECT_EQ(level_from_draw(2047, 1.0 / std::log(2.0)), 16u);
  EXPECT_EQ(level_from_draw(~std::uint64_t{0}, 1.0 / std::log(16.0)), 0u);
  // u = 1/16 at m = 16: -ln(1/16) / ln(16) = 1 (up to rounding, truncated to 0 or 1).
  EXPECT_LE(level_from_draw(std::uint64_t{1} << 60, 1.0 / std::log(16.0)), 1u);
}

TEST(HnswIndex, ErrorsInTheirOrder) {
  // Capacity 2 lets the test reach the full-index error after two adds.
  HnswIndex index = make_index(4, Metric::L2, 2);
  const std::vector<float> v4 = {1, 2, 3, 4};
  const std::vector<float> v3 = {1, 2, 3};
  // On an empty index the emptiness error is reported before the dimension check.
  EXPECT_EQ(index.search_ef(v3, 1, 10).error().message(), "index is empty: add vectors before searching");
  EXPECT_EQ(index.add("a", v3).error(), HnswError::dimension_mismatch(4, 3));
  ASSERT_TRUE(index.add("a", v4));
  // Once "a" exists, a wrong length still reports a dimension mismatch and not a duplicate.
  EXPECT_EQ(index.add("a", v3).error().kind(), HnswError::Kind::DimensionMismatch);
  EXPECT_EQ(index.add("a", v4).error(), HnswError::duplicate_id("a"));
  ASSERT_TRUE(index.add("b", v4));
  EXPECT_EQ(index.add("a", v3).error().kind(), HnswError::Kind::DimensionMismatch);  // length before fullness
  EXPECT_EQ(index.add("a", v4).error(), HnswError::index_full(2));  // fullness before duplicate
  EXPECT_EQ(index.search_ef(v3, 1, 10).error(), HnswError::dimension_mismatch(4, 3));
  EXPECT_EQ(index.len(), 2u);
  EXPECT_TRUE(index.contains("b"));
  EXPECT_FALSE(index.contains("c"));

  // Capacity 0 refuses even the first add as full.
  HnswIndex zero = make_index(4, Metric::L2, 0);
  EXPECT_EQ(zero.add("a", v4).error().message(), "index is full (capacity 0)");
  EXPECT_TRUE(zero.is_empty());
}

TEST(HnswIndex, ConstructionFaults) {
  // m = 1 and dim 0 throw a Fault from the constructor instead of giving an error value.
  EXPECT_THROW(HnswIndex(4, Metric::L2, 1, 200, 10, 50, true, 1), norvu_core::Fault);
  EXPECT_THROW(HnswIndex(0, Metric::L2, 2, 200, 10, 50, true, std::nullopt), norvu_core::Fault);
}

TEST(HnswIndex, FirstNodeBecomesTheEntryAtItsLevel) {
  HnswIndex index = make_index(2, Metric::L2, 10, 5);
  // A second generator with the same seed predicts the index's first level draw.
  Xoshiro256pp rng = Xoshiro256pp::seed_from_u64(5);
  const std::uint64_t level = level_from_draw(rng.next_u64(), index.graph().level_mult());
  ASSERT_TRUE(index.add("a", std::vector<float>{1, 0}));
  EXPECT_EQ(index.graph().entry_point(), 0u);
  // The first node sets max_level to its own level and creates one layer per level, plus layer 0.
  EXPECT_EQ(index.graph().max_level(), level);
  EXPECT_EQ(index.graph().layer_count(), level + 1);
}

TEST(HnswIndex, RefusedAddStillConsumesALevel) {
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    HnswIndex index = make_index(2, Metric::L2, 10, seed, 2);
    Xoshiro256pp rng = Xoshiro256pp::seed_from_u64(seed);
    // Skips the draw that the refused add uses up.
    rng.next_u64();
    const std::uint64_t second = level_from_draw(rng.next_u64(), index.graph().level_mult());
    // A wrong length is refused, yet the following max_level check shows that a level was drawn
    // for it.
    ASSERT_FALSE(index.add("a", std::vector<float>{1}));
    ASSERT_TRUE(index.add("a", std::vector<float>{1, 0}));
    ASSERT_EQ(index.graph().max_level(), second);
  }
}

TEST(HnswIndex, SameSeedSameAddsSameAnswers) {
  const std::size_t dim = 8, n = 600;
  const auto rows = random_rows(n, dim, 1);
  const auto queries = random_rows(50, dim, 2);
  // Two indexes built with the same seed and insert order must give identical layers and identical
  // search results.
  HnswIndex a = make_index(dim, Metric::Cosine, n, 7, 4);
  HnswIndex b = make_index(dim, Metric::Cosine, n, 7, 4);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(a.add(std::to_string(i), row(rows, i, dim)));
    ASSERT_TRUE(b.add(std::to_string(i), row(rows, i, dim)));
  }
  EXPECT_EQ(a.graph().fields().layers, b.graph().fields().layers);
  for (std::size_t q = 0; q < 50; ++q)
    EXPECT_EQ(*a.search_ef(row(queries, q, dim), 10, 20), *b.search_ef(row(queries, q, dim), 10, 20));
}

TEST(HnswIndex, InvariantsAfterManyInserts) {
  const std::size_t dim = 4, n = 800;
  const auto rows = random_rows(n, dim, 3);
  for (const bool heuristic : {true, false}) {
    // m 3, ef_construction 40, ef_search 10 and seed 11, run with both heuristic and simple
    // neighbour selection.
    HnswIndex index(dim, Metric::L2, 3, 40, n, 10, heuristic, 11);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(index.add(std::to_string(i), row(rows, i, dim)));
    const HnswGraph& g = index.graph();
    std::uint64_t top = 0;
    for (std::uint64_t l = 0; l < g.layer_count(); ++l) {
      for (std::uint64_t node = 0; node < n; ++node) {
        const Links list = g.links(l, node);
        // Every list stays within its layer's max_links, has no self link, and points only at
        // existing nodes.
        ASSERT_LE(list.size(), g.max_links(l));
        if (!list.empty()) top = std::max(top, l);
        for (const std::uint64_t nb : list) {
          ASSERT_NE(nb, node);
          ASSERT_LT(nb, n);
        }
      }
    }
    // layer_count is max_level + 1, and the level stays within kMaxLevel.
    EXPECT_EQ(g.max_level() + 1, g.layer_count());
    EXPECT_LE(g.max_level(), kMaxLevel);
  }
}

TEST(HnswIndex, SearchEdgeCases) {
  const std::size_t dim = 3;
  HnswIndex index = make_index(dim, Metric::L2);
  const auto rows = random_rows(5, dim, 4);
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(index.add(std::to_string(i), row(rows, i, dim)));
  const auto q = row(rows, 2, dim);
  // k = 0 gives an empty result and not an error.
  EXPECT_TRUE(index.search_ef(q, 0, 10)->empty());
  // With five nodes and k = 100, every node comes back.
  const auto all = *index.search_ef(q, 100, 1);  // ef below k searches with width k
  ASSERT_EQ(all.size(), 5u);
  // The query is row 2 itself, so node "2" comes first at distance 0. Ranks count from 1 and
  // distances never decrease.
  EXPECT_EQ(all[0].id, "2");
  EXPECT_EQ(all[0].distance, 0.0f);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].rank, i + 1);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].distance, all[i].distance);
}

TEST(HnswIndex, CosineNormalisesStoredVectorsAndQueries) {
  HnswIndex index = make_index(2, Metric::Cosine);
  ASSERT_TRUE(index.add("long", std::vector<float>{30, 40}));
  ASSERT_TRUE(index.add("zero", std::vector<float>{0, 0}));
  // Cosine stores (30, 40) normalized to (0.6, 0.8), and the zero vector stays zero.
  EXPECT_EQ(index.graph().vector(0)[0], 0.6f);
  EXPECT_EQ(index.graph().vector(1)[0], 0.0f);
  const auto hits = *index.search_ef(std::vector<float>{3, 4}, 2, 10);
  EXPECT_EQ(hits[0].id, "long");
  EXPECT_NEAR(hits[0].distance, 0.0f, 1e-6f);
  // The zero vector has dot 0 with any query, so its cosine distance is exactly 1.
  EXPECT_EQ(hits[1].distance, 1.0f);
}

TEST(HnswIndex, InnerProductMatchesBruteForce) {
  const std::size_t dim = 16, n = 1000, nq = 50, k = 10;
  const auto rows = random_rows(n, dim, 5);
  const auto queries = random_rows(nq, dim, 6);
  HnswIndex index = make_index(dim, Metric::InnerProduct, n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(index.add(std::to_string(i), row(rows, i, dim)));
  std::size_t found = 0;
  for (std::size_t q = 0; q < nq; ++q) {
    // Brute force: every row's distance, then the k smallest, with ties broken by row number.
    std::vector<std::pair<float, std::size_t>> exact;
    for (std::size_t i = 0; i < n; ++i)
      exact.push_back({compute(Metric::InnerProduct, row(queries, q, dim), row(rows, i, dim)), i});
    std::partial_sort(exact.begin(), exact.begin() + k, exact.end());
    const auto hits = *index.search_ef(row(queries, q, dim), k, 100);
    for (std::size_t j = 0; j < k; ++j) {
      const auto id = std::to_string(exact[j].second);
      // Counts how many of the true top k appear anywhere among the hits.
      found += std::any_of(hits.begin(), hits.end(), [&](const HnswResult& h) { return h.id == id; });
    }
    // The top hit's reported distance must equal compute on its stored vector, bit for bit.
    EXPECT_EQ(hits[0].distance, compute(Metric::InnerProduct, row(queries, q, dim),
                                        index.graph().vector(*index.graph().find(hits[0].id))));
  }
  // Requires recall of at least 0.9 over the 500 true neighbours.
  EXPECT_GE(static_cast<double>(found) / (nq * k), 0.9);
}

TEST(HnswIndex, NearestPruningDropsTheFarthestAndSorts) {
  // m 2, ef 10, heuristic off. insert_prepared is given level 0, so all six nodes live on layer 0
  // only, as nodes 0 to 5 at 0, 3, 1, 2, 4 and -0.5.
  HnswIndex index(1, Metric::L2, 2, 10, 10, 10, false, 1);
  for (const float x : {0.0f, 3.0f, 1.0f, 2.0f, 4.0f, -0.5f}) {
    ASSERT_TRUE(index.insert_prepared(std::to_string(x), std::vector<float>{x}, 0));
  }
  // Node 5 links to 4, 1, 3, 2, 0 on layer 0 (M = 4): list of M + 1 pruned on the next append.
  const auto list = [&](std::uint64_t node) {
    const Links links = index.graph().links(0, node);
    return NodeList(links.begin(), links.end());
  };
  // Wiring five neighbours leaves node 5's list one over the bound of 4 until prune_node_neighbors
  // trims it.
  index.wire_selected_for_layer(5, 0, 4, NodeList{4, 1, 3, 2, 0});
  index.prune_node_neighbors(5, 0, 4, false);
  // Node 5 sits at -0.5, so nodes 0, 2, 3, 1 and 4 lie at 0.5, 1.5, 2.5, 3.5 and 4.5. The
  // farthest, node 4, is dropped and the rest come back nearest first.
  EXPECT_EQ(list(5), (NodeList{0, 2, 3, 1}));
  // A selected node numbered above the new node gets no reverse link.
  const NodeList before = list(3);
  index.wire_selected_for_layer(2, 0, 4, NodeList{3});
  // Node 3's list is unchanged while node 2 gets its forward link.
  EXPECT_EQ(list(3), before);
  EXPECT_EQ(list(2), (NodeList{3}));
  index.flush_deferred_prunes();  // nothing recorded: nothing changes
  EXPECT_EQ(list(5), (NodeList{0, 2, 3, 1}));
}

// A prune that takes over the decisions recorded with a list gives what a prune from scratch gives, on
// lists grown by one link or by several (as deferral grows them), also among points of a small grid,
// where distances tie.
TEST(HnswIndex, PruneWithRecordedDecisionsEqualsPruneFromScratch) {
  const std::size_t dim = 8, n = 400;
  auto rows = random_rows(n, dim, 12);
  // Rows 300 to 399 become points of a 7 by 5 grid in the first two coordinates, with zeros
  // elsewhere, so many distances tie exactly.
  for (std::size_t i = 300; i < n; ++i) {
    std::fill_n(rows.begin() + i * dim, dim, 0.0f);
    rows[i * dim] = static_cast<float>(i % 7);
    rows[i * dim + 1] = static_cast<float>(i / 7 % 5);
  }
  HnswIndex index(dim, Metric::L2, 4, 40, n, 10, true, 5);
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(index.add(std::to_string(i), row(rows, i, dim)));
  const HnswGraph& g = index.graph();
  std::size_t tagged = 0;
  PruneScratch scratch;
  for (std::uint64_t node = 0; node < n; ++node) {
    // The tag stored with each layer-0 list after the build.
    const std::uint16_t tag = g.links_tag(0, node);
    tagged += tag != 0;
    for (const std::size_t added : {1u, 3u, 8u}) {
      NodeList list(g.links(0, node).begin(), g.links(0, node).end());
      // Extends the list past m_max0 by 1, 3 or 8 distinct neighbours, stepping by 37 and skipping
      // the node itself and existing entries.
      for (std::size_t a = 1; list.size() < g.m_max0() + added; ++a) {
        const auto nb = static_cast<NodeId>((node + 37 * a) % n);
        if (nb != node && std::find(list.begin(), list.end(), nb) == list.end()) list.push_back(nb);
      }
      NodeList fresh = list;
      // Tag 0 means no recorded decisions, so the first call prunes from scratch. The second
      // reuses the stored tag, and both lists and both returned tags must agree.
      const std::uint16_t fresh_tag = index.prune_list(node, fresh, 0, g.m_max0(), true, scratch);
      const std::uint16_t reused_tag = index.prune_list(node, list, tag, g.m_max0(), true, scratch);
      ASSERT_EQ(list, fresh) << "node " << node << ", " << added << " added";
      ASSERT_EQ(reused_tag, fresh_tag);
    }
  }
  // More than half of the lists must carry a non-zero tag, so the reuse path is actually
  // exercised.
  EXPECT_GT(tagged, n / 2);
}

}  // namespace
}  // namespace norvu_hnsw

namespace norvu_hnsw {
namespace {

// FxHash-style fingerprint of every list of every layer, in order.
std::uint64_t fingerprint(const HnswGraph& g) {
  // Each list adds its length before its members, so the same members split differently across
  // lists give a different hash.
  norvu_core::FxHasher h;
  for (std::uint64_t l = 0; l < g.layer_count(); ++l) {
    for (std::uint64_t node = 0; node < g.node_count(); ++node) {
      const Links list = g.links(l, node);
      h.add_word(list.size());
      for (const std::uint64_t nb : list) h.add_word(nb);
    }
  }
  return h.finish();
}

// The graphs of fixed-seed builds, pinned: any change to the linking code must leave every list, and
// the order within it, exactly as it was.
TEST(HnswIndex, SeededGraphsArePinned) {
  struct Pinned {
    std::size_t dim;
    std::size_t count;
    Metric metric;
    bool heuristic;
    std::uint64_t fingerprint;
  };
  const Pinned cases[] = {
      {24, 1500, Metric::Cosine, true, 0x4b30229df46f0711ULL},
      {24, 1500, Metric::Cosine, false, 0xdc7543037445c42aULL},
      {24, 1500, Metric::L2, true, 0x43e2f897404170c2ULL},
      {24, 1500, Metric::L2, false, 0xbcb6830dc8f6a187ULL},
      {24, 1500, Metric::InnerProduct, true, 0x3416befc198534c5ULL},
      {24, 1500, Metric::InnerProduct, false, 0x6fbd6404e41d5ee2ULL},
      {256, 800, Metric::Cosine, true, 0x026ea195996ea349ULL},
      {256, 800, Metric::L2, true, 0xf59b376cae3f3f02ULL},
      {256, 800, Metric::InnerProduct, true, 0x16f47eafda0ce050ULL},
  };
  for (const Pinned& c : cases) {
    // Seeds 9 and 10 fix the data, while m 6, ef_construction 64 and seed 3 fix the build, so the
    // pinned values change only if linking or distance results change.
    const auto rows = random_rows(c.count, c.dim, c.dim == 24 ? 9 : 10);
    HnswIndex index(c.dim, c.metric, 6, 64, c.count, 10, c.heuristic, 3);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_TRUE(index.add(std::to_string(i), row(rows, i, c.dim)));
    EXPECT_EQ(fingerprint(index.graph()), c.fingerprint)
        << c.dim << " " << metric_name(c.metric) << " " << c.heuristic;
  }
}

}  // namespace
}  // namespace norvu_hnsw
