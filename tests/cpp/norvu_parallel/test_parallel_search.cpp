/*
 * Checks that the parallel searcher's batch search gives each query exactly what a single search
 * gives: the same ranks, ids, texts and score bits. It covers top-k values of 0, 1, 10 and the
 * largest 64-bit value, plus queries that yield no terms and repeated queries. The worker pool's
 * size is also checked against the thread-count environment variable that the suite runs under.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <string>

#include "../norvu_ir/test_corpora.h"
#include "norvu_core/worker_pool.h"
#include "norvu_parallel/parallel_search.h"

namespace norvu_parallel {
namespace {

using norvu_ir::SearchResult;
// Both searchers are built with these same parameters, so any difference in results comes from the
// search path alone.
constexpr norvu_ir::BM25Params kDefaults{1.5f, 0.75f};

void expect_same_results(const std::vector<SearchResult>& a, const std::vector<SearchResult>& b,
                         const std::string& query) {
  ASSERT_EQ(a.size(), b.size()) << query;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].rank, b[i].rank) << query;
    // Scores are compared by bit pattern. Results must match exactly, and a tolerance or the
    // equality of 0.0 and -0.0 would hide a difference.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i].score), std::bit_cast<std::uint32_t>(b[i].score)) << query;
    EXPECT_EQ(a[i].document.id(), b[i].document.id()) << query;
    EXPECT_EQ(a[i].document.full_text(), b[i].document.full_text()) << query;
  }
}

// The suite runs under RAYON_NUM_THREADS=1 and =4 (see CMakeLists.txt).
TEST(NorvuSearchParallel, PoolFollowsTheEnvironment) {
  // The check only runs when the variable is set.
  if (const char* threads = std::getenv("RAYON_NUM_THREADS")) {
    EXPECT_EQ(norvu_core::pool_size(), std::stoul(threads));
  }
}

TEST(NorvuSearchParallel, BatchEqualsSingleSearches) {
  const auto corpus = norvu_ir::testing::random_corpus(800, 17);
  const NorvuSearchParallel searcher(corpus, kDefaults);
  const norvu_ir::NorvuSearch single(corpus, kDefaults);
  std::vector<std::string> texts;
  // Twenty copies of the query list make a batch large enough to spread over the pool, with many
  // duplicate queries.
  for (int round = 0; round < 20; ++round) {
    for (const std::string& q : norvu_ir::testing::test_queries()) texts.push_back(q);
  }
  // The last two queries reduce to no terms, one empty and one of stop words only, and both must
  // give empty results.
  texts.push_back("");
  texts.push_back("the of and");
  const std::vector<std::string_view> queries(texts.begin(), texts.end());
  for (const std::uint64_t k :
       {std::uint64_t{10}, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
    const auto batch = searcher.search_batch(queries, k);
    ASSERT_EQ(batch.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
      // Each batch entry must match both the single-query NorvuSearch and the parallel searcher's
      // own single search.
      expect_same_results(batch[i], single.search(texts[i], k), texts[i]);
      expect_same_results(batch[i], searcher.search(texts[i], k), texts[i]);
    }
    EXPECT_TRUE(batch[queries.size() - 1].empty());
    EXPECT_TRUE(batch[queries.size() - 2].empty());
  }
}

TEST(NorvuSearchParallel, EmptyBatchesAndZeroTopK) {
  const NorvuSearchParallel searcher(norvu_ir::create_sample_corpus(), kDefaults);
  EXPECT_EQ(searcher.num_documents(), 10u);
  // An empty batch gives an empty outer vector. A k of 0 still gives one empty list per query.
  EXPECT_TRUE(searcher.search_batch({}, 10).empty());
  const std::vector<std::string_view> queries{"category theory", "monad"};
  const auto none = searcher.search_batch(queries, 0);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_TRUE(none[0].empty());
  EXPECT_TRUE(none[1].empty());
  // Two identical queries in one batch must give identical, non-empty result lists.
  const std::vector<std::string_view> same{"functors", "functors"};
  const auto twice = searcher.search_batch(same, 10);
  EXPECT_FALSE(twice[0].empty());
  expect_same_results(twice[0], twice[1], "functors");
}

}  // namespace
}  // namespace norvu_parallel
