// Batch insertion into an empty index on real data (Deep1B descriptors), in both commit modes: recall@10
// within 0.01 of one-by-one insertion and every stored vector reachable from the entry point. The whole
// data sets (and Fashion-MNIST) are checked by bench/batch_quality.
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

struct Deep1b {
  testing::Matrix<float> base;
  testing::Matrix<float> queries;
  std::vector<std::string> ids;
  std::vector<std::vector<std::uint64_t>> exact;

  Deep1b() {
    const std::string dir = std::string(NORVU_DATA_DIR) + "/ann/deep1b-96-10k/";
    base = testing::load_npy<float>(dir + "base.npy");
    queries = testing::load_npy<float>(dir + "query.npy");
    for (std::size_t i = 0; i < kBase; ++i) ids.push_back(std::to_string(i));
    if (kBase == base.rows) {  // the stored exact neighbours hold for the whole set only
      const auto gt = testing::load_npy<std::int32_t>(dir + "gt.npy");
      for (std::size_t q = 0; q < kQueries; ++q) exact.emplace_back(gt.row(q), gt.row(q) + kK);
    } else {
      for (std::size_t q = 0; q < kQueries; ++q) {
        exact.push_back(testing::exact_neighbors(Metric::L2, rows(), base.cols, query(q), kK));
      }
    }
  }
  std::span<const float> rows() const { return {base.values.data(), kBase * base.cols}; }
  std::span<const float> query(std::size_t q) const { return {queries.row(q), queries.cols}; }
  std::span<const float> all_queries() const { return {queries.values.data(), kQueries * queries.cols}; }
};

HnswIndex empty_index(const Deep1b& data) {
  return HnswIndex(data.base.cols, Metric::L2, 16, 100, kBase, 50, true, 1);
}

double recall_of(const HnswIndex& index, const Deep1b& data) {
  return testing::recall(index.search_batch(data.all_queries(), kK).value(), data.exact);
}

TEST(BatchRecall, Deep1bBothCommitModesMatchOneByOne) {
  const Deep1b data;
  HnswIndex one_by_one = empty_index(data);
  for (std::size_t i = 0; i < kBase; ++i) {
    ASSERT_TRUE(one_by_one.add(data.ids[i], data.rows().subspan(i * data.base.cols, data.base.cols)));
  }
  const double reference = recall_of(one_by_one, data);
  for (const char* parallel : {"0", "1"}) {
    setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel, 1);
    HnswIndex batch = empty_index(data);
    ASSERT_TRUE(batch.add_batch(data.ids, data.rows()));
    unsetenv("NORVU_HNSW_PARALLEL_COMMIT");
    const double recall = recall_of(batch, data);
    std::printf("recall@10: one by one %.4f, batch (parallel commit %s) %.4f\n", reference, parallel, recall);
    // The batch draws its levels from the operating system, so its recall varies from run to run. Over 90
    // plain runs of each mode it was 0.0016 below the seeded one-by-one recall on average (standard
    // deviation 0.0003, at worst 0.0020), over 100 sanitized runs of each always equal: the allowance of
    // 0.01 is some 25 deviations.
    EXPECT_GE(recall, reference - 0.01) << "parallel commit " << parallel << ", one by one " << reference;
    EXPECT_EQ(testing::reachable_count(batch.graph()), kBase) << "parallel commit " << parallel;
    EXPECT_EQ(testing::invariant_violation(batch.graph()), "");
  }
}

}  // namespace
}  // namespace norvu_hnsw
