/*
 * Checks the pair distance cache. Fitted to a graph whose rows are kLeastDim long, it turns
 * active, finds a stored pair with its ends swapped, and makes cached_distances return exactly
 * what distances_to computes for each metric. Fitted to rows of 8 floats, it stays inactive and a
 * store is then not found.
 */
#include <gtest/gtest.h>

#include <random>

#include "norvu_hnsw/pair_cache.h"
#include "norvu_hnsw/search.h"

namespace norvu_hnsw {
namespace {

HnswGraph random_graph(std::size_t dim, std::size_t count) {
  HnswGraph g(dim, 4, 10, count);
  // A fixed seed of 1 makes every run build the same graph.
  std::mt19937 gen(1);
  std::normal_distribution<float> normal;
  std::vector<float> row(dim);
  for (std::size_t i = 0; i < count; ++i) {
    for (float& x : row) x = normal(gen);
    g.append_node(std::to_string(i), row, 0);
  }
  return g;
}

TEST(PairDistanceCache, RemembersPairsInEitherOrder) {
  const HnswGraph g = random_graph(PairDistanceCache::kLeastDim, 20);
  PairDistanceCache cache;
  cache.fit(g);
  ASSERT_TRUE(cache.active());
  float d = 0.0f;
  EXPECT_FALSE(cache.find(1, 2, d));
  cache.store(1, 2, 0.5f);
  EXPECT_TRUE(cache.find(2, 1, d));
  EXPECT_EQ(d, 0.5f);
  // Cold and warm, the cached distances are the computed ones.
  const std::vector<std::uint64_t> nodes = {3, 0, 7, 19, 3, 11, 5, 8, 2, 13};
  std::vector<float> expected(nodes.size()), got(nodes.size());
  for (const Metric metric : {Metric::Cosine, Metric::L2, Metric::InnerProduct}) {
    PairDistanceCache fresh;
    fresh.fit(g);
    distances_to(g, metric, g.vector(4), nodes, expected.data());
    // The second round finds the cache already filled by the first. Node 3, listed twice, also
    // repeats a pair within one call. Both rounds must still match exactly.
    for (int round = 0; round < 2; ++round) {
      cached_distances(g, metric, 4, nodes, got.data(), &fresh);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(PairDistanceCache, StaysOffForShortRows) {
  const HnswGraph g = random_graph(8, 20);
  PairDistanceCache cache;
  cache.fit(g);
  EXPECT_FALSE(cache.active());
  cache.store(1, 2, 0.5f);
  float d = 0.0f;
  EXPECT_FALSE(cache.find(1, 2, d));
}

}  // namespace
}  // namespace norvu_hnsw
