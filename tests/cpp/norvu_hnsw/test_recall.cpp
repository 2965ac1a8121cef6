// Recall@10 against exact neighbours on real data (Deep1B descriptors) with the default parameters.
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

double recall_at_10(Metric metric) {
  const std::string dir = std::string(NORVU_DATA_DIR) + "/ann/deep1b-96-10k/";
  const auto base = testing::load_npy<float>(dir + "base.npy");
  const auto queries = testing::load_npy<float>(dir + "query.npy");
  const std::size_t dim = base.cols;
  HnswIndex index(dim, metric, 16, 200, kBase, 50, true, 1);
  for (std::size_t i = 0; i < kBase; ++i) {
    if (!index.add(std::to_string(i), {base.row(i), dim})) return 0.0;
  }
  const std::span<const float> rows(base.row(0), kBase * dim);
  std::vector<std::vector<HnswResult>> hits;
  std::vector<std::vector<std::uint64_t>> exact;
  for (std::size_t q = 0; q < kQueries; ++q) {
    const std::span<const float> query(queries.row(q), dim);
    hits.push_back(index.search_ef(query, kK, 50).value());
    exact.push_back(testing::exact_neighbors(Metric::L2, rows, dim, query, kK));
  }
  return testing::recall(hits, exact);
}

// The vectors have unit norm, so cosine and l2 share their exact neighbours.
TEST(Recall, Deep1bCosine) { EXPECT_GE(recall_at_10(Metric::Cosine), 0.95); }
TEST(Recall, Deep1bL2) { EXPECT_GE(recall_at_10(Metric::L2), 0.95); }

}  // namespace
}  // namespace norvu_hnsw
