// Batch search: one search_ef per row with the index's ef_search, in row order, or one error.
#include <gtest/gtest.h>

#include <random>

#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

constexpr std::size_t kDim = 4;

std::vector<float> random_rows(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal;
  std::vector<float> v(count * kDim);
  for (float& x : v) x = normal(gen);
  return v;
}

// The ctest entries of this suite also run it on 1 and 3 pool threads.
TEST(BatchSearch, EqualsOneSearchPerRow) {
  for (const Metric metric : {Metric::L2, Metric::Cosine, Metric::InnerProduct}) {
    HnswIndex index(kDim, metric, 4, 32, 1000, 7, true, 3);
    const auto base = random_rows(500, 1);
    std::vector<std::string> ids(500);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::to_string(i);
    ASSERT_TRUE(index.add_batch(ids, base));
    const auto queries = random_rows(300, 2);
    for (const std::uint64_t k : {0, 1, 10, 600}) {
      const auto batch = index.search_batch(queries, k).value();
      ASSERT_EQ(batch.size(), 300u);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto single =
            index.search_ef(std::span<const float>(queries).subspan(i * kDim, kDim), k, 7).value();
        ASSERT_EQ(batch[i], single) << "row " << i << ", k " << k;
      }
    }
  }
}

TEST(BatchSearch, ShapesAndErrors) {
  HnswIndex index(kDim, Metric::L2, 4, 32, 100, 10, true, 3);
  const std::vector<float> ten(10, 1.0f);
  // An empty buffer gives an empty list, even on an empty index; a partial row is reported by its size.
  EXPECT_EQ(index.search_batch({}, 5).value().size(), 0u);
  EXPECT_EQ(index.search_batch(ten, 5).error().message(), "dimension mismatch: expected 4, got 2");
  EXPECT_EQ(index.search_batch(std::span(ten).first(8), 5).error(), HnswError::empty_index());
  ASSERT_TRUE(index.add("a", std::span(ten).first(kDim)));
  EXPECT_EQ(index.search_batch(std::span(ten).first(3), 5).error(), HnswError::dimension_mismatch(4, 3));
  const auto hits = index.search_batch(std::span(ten).first(8), 5).value();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1], (std::vector<HnswResult>{{"a", 1, 0.0f}}));
}

}  // namespace
}  // namespace norvu_hnsw
