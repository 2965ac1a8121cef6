#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "norvu_core/worker_pool.h"

namespace norvu_core {
namespace {

TEST(PoolSize, FollowsTheVariablesInOrder) {
  struct Case {
    const char* num_threads;
    const char* rs_num_cpus;
    std::size_t cpus;
    std::size_t expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, 8, 8},
      {"3", nullptr, 8, 3},
      {"0", "5", 8, 8},
      {"x", "5", 8, 5},
      {"", "5", 8, 5},
      {"-2", "5", 8, 5},
      {"+4", nullptr, 8, 4},
      {" 4", nullptr, 8, 8},
      {nullptr, "0", 8, 8},
      {nullptr, "abc", 8, 8},
      {nullptr, nullptr, 0, 1},
      {"0", nullptr, 0, 1},
      {"99999999999999999999999", "2", 8, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pool_size_from(c.num_threads, c.rs_num_cpus, c.cpus), c.expected)
        << (c.num_threads ? c.num_threads : "unset") << " / " << (c.rs_num_cpus ? c.rs_num_cpus : "unset");
  }
}

TEST(ParallelFor, RunsEveryItemOnceWithPerThreadScratch) {
  constexpr std::size_t n = 10'000;
  std::vector<int> hits(n, 0);
  std::atomic<int> scratches{0};
  parallel_for_with_scratch(
      n,
      [&] {
        ++scratches;
        return std::vector<int>();
      },
      [&](std::size_t i, std::vector<int>& scratch) {
        scratch.push_back(1);
        ++hits[i];
      },
      16);
  for (const int h : hits) ASSERT_EQ(h, 1);
  EXPECT_GE(scratches.load(), 1);
  EXPECT_LE(static_cast<std::size_t>(scratches.load()), pool_size());
}

TEST(ParallelFor, FirstFailureStopsTheRestAndIsRethrownOnTheCaller) {
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(parallel_for(1'000'000,
                            [&](std::size_t i) {
                              ++ran;
                              if (i == 10) throw std::runtime_error("item 10");
                            }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 1'000'000u);
  // A failing scratch factory is reported the same way.
  EXPECT_THROW(parallel_for_with_scratch(
                   100, []() -> int { throw std::logic_error("no scratch"); }, [](std::size_t, int) {}),
               std::logic_error);
}

TEST(ParallelFor, EmptyRangeRunsNothing) {
  bool ran = false;
  parallel_for(0, [&](std::size_t) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_GE(pool_size(), 1u);
}

}  // namespace
}  // namespace norvu_core
