// Recall@10 against exact neighbours on real data (Deep1B descriptors) with the default parameters, or on
// generated descriptors of the same shape where the data folder is missing (ann_data.h).
#include <gtest/gtest.h>

#include "ann_data.h"
#include "graph_checks.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kBase = 2000;  // the sanitized build is an order of magnitude slower
#else
constexpr std::size_t kBase = 10000;
#endif
constexpr std::size_t kQueries = 200;
constexpr std::size_t kK = 10;

// The least recall@10 on Deep1B's descriptors (0.9960 here, the sanitized build 0.9990).
constexpr double kLeastRecall = 0.95;
// The least on generated ones (0.9965 here, the sanitized build 0.9990). Over 100 generated sets (seeds 1
// to 100, the index seeded alike) recall@10 was 0.9962 on average and 0.9920 at worst (standard deviation
// 0.0016), in the sanitized build 0.9991 and 0.9975 (0.0007), in both metrics: 0.98 stays 0.012 below the
// worst, some 10 deviations below the mean.
constexpr double kLeastRecallGenerated = 0.98;

double recall_at_10(Metric metric, const testing::RecallData& data) {
  const std::size_t dim = data.base.cols;
  HnswIndex index(dim, metric, 16, 200, kBase, 50, true, 1);
  for (std::size_t i = 0; i < kBase; ++i) {
    if (!index.add(std::to_string(i), {data.base.row(i), dim})) return 0.0;
  }
  const std::span<const float> rows(data.base.row(0), kBase * dim);
  std::vector<std::vector<HnswResult>> hits;
  std::vector<std::vector<std::uint64_t>> exact;
  for (std::size_t q = 0; q < kQueries; ++q) {
    const std::span<const float> query(data.queries.row(q), dim);
    hits.push_back(index.search_ef(query, kK, 50).value());
    exact.push_back(testing::exact_neighbors(Metric::L2, rows, dim, query, kK));
  }
  return testing::recall(hits, exact);
}

void expect_recall(Metric metric) {
  const auto data = testing::deep1b_or_generated(kBase, kQueries);
  ::testing::Test::RecordProperty("recall_data", data.source);
  EXPECT_GE(recall_at_10(metric, data), data.generated ? kLeastRecallGenerated : kLeastRecall) << data.source;
}

// The vectors have unit norm, so cosine and l2 share their exact neighbours.
TEST(Recall, Deep1bCosine) { expect_recall(Metric::Cosine); }
TEST(Recall, Deep1bL2) { expect_recall(Metric::L2); }

}  // namespace
}  // namespace norvu_hnsw
