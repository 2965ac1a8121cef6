// Batch insertion into an empty index on real data (Deep1B descriptors), or on generated descriptors of
// the same shape where the data folder is missing (ann_data.h), in both commit modes: recall@10 within
// 0.01 of one-by-one insertion and every stored vector reachable from the entry point. The whole data
// sets (and Fashion-MNIST) are checked by bench/batch_quality.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ann_data.h"
#include "graph_checks.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kBase = 1500;  // the sanitized build is an order of magnitude slower
constexpr std::size_t kQueries = 100;
#else
constexpr std::size_t kBase = 5000;
constexpr std::size_t kQueries = 500;
#endif
constexpr std::size_t kK = 10;

// The first kBase rows of the recall data as the base, kQueries queries and their exact neighbours.
struct RecallSet {
  testing::RecallData descriptors = testing::deep1b_or_generated(kBase, kQueries);
  std::vector<std::string> ids;
  std::vector<std::vector<std::uint64_t>> exact;

  RecallSet() {
    for (std::size_t i = 0; i < kBase; ++i) ids.push_back(std::to_string(i));
    for (std::size_t q = 0; q < kQueries; ++q) {
      exact.push_back(testing::exact_neighbors(Metric::L2, rows(), dim(), query(q), kK));
    }
  }
  std::size_t dim() const { return descriptors.base.cols; }
  std::span<const float> rows() const { return {descriptors.base.values.data(), kBase * dim()}; }
  std::span<const float> query(std::size_t q) const { return {descriptors.queries.row(q), dim()}; }
  std::span<const float> all_queries() const { return {descriptors.queries.values.data(), kQueries * dim()}; }
};

HnswIndex empty_index(const RecallSet& data) {
  return HnswIndex(data.dim(), Metric::L2, 16, 100, kBase, 50, true, 1);
}

double recall_of(const HnswIndex& index, const RecallSet& data) {
  return testing::recall(index.search_batch(data.all_queries(), kK).value(), data.exact);
}

TEST(BatchRecall, Deep1bBothCommitModesMatchOneByOne) {
  const RecallSet data;
  RecordProperty("recall_data", data.descriptors.source);
  HnswIndex one_by_one = empty_index(data);
  for (std::size_t i = 0; i < kBase; ++i) {
    ASSERT_TRUE(one_by_one.add(data.ids[i], data.rows().subspan(i * data.dim(), data.dim())));
  }
  const double reference = recall_of(one_by_one, data);
  for (const char* parallel : {"0", "1"}) {
    setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel, 1);
    HnswIndex batch = empty_index(data);
    ASSERT_TRUE(batch.add_batch(data.ids, data.rows()));
    unsetenv("NORVU_HNSW_PARALLEL_COMMIT");
    const double recall = recall_of(batch, data);
    std::printf("recall@10: one by one %.4f, batch (parallel commit %s) %.4f\n", reference, parallel, recall);
    // The batch draws its levels from the operating system, so its recall varies from run to run. On
    // Deep1B's descriptors, over 90 plain runs of each mode it was 0.0016 below the seeded one-by-one
    // recall on average (standard deviation 0.0003, at worst 0.0020), over 100 sanitized runs of each
    // always equal: the allowance of 0.01 is some 25 deviations. On the generated ones, over 950 plain
    // runs 0.0006 below on average (0.0003, at worst 0.0010), over 100 sanitized runs at most equal; over
    // sets drawn with seeds 1 to 300 (1 to 100 sanitized) 0.0010 below (0.0008, at worst 0.0042;
    // sanitized 0.0050), so the allowance holds there too.
    EXPECT_GE(recall, reference - 0.01) << "parallel commit " << parallel << ", one by one " << reference;
    // Every vector was reachable in each of those runs on the data the test uses; 6 of the other 299 sets
    // left one node of the first planned window without links to it.
    EXPECT_EQ(testing::reachable_count(batch.graph()), kBase) << "parallel commit " << parallel;
    EXPECT_EQ(testing::invariant_violation(batch.graph()), "");
  }
}

}  // namespace
}  // namespace norvu_hnsw
