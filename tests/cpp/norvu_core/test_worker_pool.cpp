#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "norvu_core/worker_pool.h"

namespace norvu_core {
namespace {

using std::chrono::steady_clock;

// Waits until `done` holds; false if it still does not after a minute, which only a hang explains.
template <class Done>
bool wait_for(Done done) {
  const auto deadline = steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A loop of `team` items that each wait until all have started, so it finishes in time only when
// `team` threads run it side by side.
bool team_meets(std::size_t team) {
  std::atomic<std::size_t> arrived{0};
  std::atomic<bool> met{true};
  parallel_for(team, [&](std::size_t) {
    ++arrived;
    if (!wait_for([&] { return arrived.load() == team; })) met = false;
  });
  return met;
}

bool every_item_runs_once(std::size_t n, std::size_t grain) {
  std::vector<std::atomic<int>> hits(n);
  parallel_for(
      n, [&](std::size_t i) { ++hits[i]; }, grain);
  for (const auto& h : hits)
    if (h != 1) return false;
  return true;
}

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

TEST(ParallelFor, RunsEveryItemOnceWhateverTheGrain) {
  struct Case {
    std::size_t n, grain;
  };
  for (const Case c : {Case{1, 1}, {7, 0}, {7, 3}, {7, 7}, {7, 100}, {1000, 1}, {1001, 16}}) {
    EXPECT_TRUE(every_item_runs_once(c.n, c.grain)) << c.n << " items, grain " << c.grain;
  }
}

TEST(ParallelFor, TheWholePoolWorksAtOnce) {
  EXPECT_TRUE(team_meets(pool_size()));  // four threads under ctest (see CMakeLists.txt)
}

TEST(ParallelFor, NestedLoopsRunEveryItemOnce) {
  constexpr std::size_t outer = 16, inner = 100;
  std::vector<std::atomic<int>> hits(outer * inner);
  parallel_for(outer,
               [&](std::size_t i) { parallel_for(inner, [&](std::size_t j) { ++hits[i * inner + j]; }); });
  for (const auto& h : hits) ASSERT_EQ(h, 1);
}

TEST(ParallelFor, ALoopFromAnotherThreadDoesNotWaitForTheBusyPool) {
  std::atomic<std::size_t> started{0};
  std::atomic<bool> other_loop_done{false};
  std::atomic<bool> busy_loop_ended{true};
  std::thread busy([&] {
    parallel_for(pool_size(), [&](std::size_t) {
      ++started;
      if (!wait_for([&] { return other_loop_done.load(); })) busy_loop_ended = false;
    });
  });
  ASSERT_TRUE(wait_for([&] { return started.load() > 0; }));
  EXPECT_TRUE(every_item_runs_once(1000, 1));
  other_loop_done = true;
  busy.join();
  EXPECT_TRUE(busy_loop_ended);
}

// Workers keep the process's signals away (they reach the application's threads) but not the faults a
// thread raises on itself, which must reach the process's handlers wherever they happen.
TEST(ParallelFor, WorkersBlockOnlyAsynchronousSignals) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<sigset_t> worker_masks;
  std::atomic<std::size_t> arrived{0};
  parallel_for(pool_size(), [&](std::size_t) {
    ++arrived;
    ASSERT_TRUE(wait_for([&] { return arrived.load() == pool_size(); }));  // one item per thread
    if (std::this_thread::get_id() == caller) return;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::lock_guard lock(mutex);
    worker_masks.push_back(mask);
  });
  ASSERT_EQ(worker_masks.size(), pool_size() - 1);
  for (const sigset_t& mask : worker_masks) {
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGALRM, SIGCHLD, SIGUSR1, SIGPIPE}) {
      EXPECT_TRUE(sigismember(&mask, signal)) << "signal " << signal << " reaches a worker";
    }
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      EXPECT_FALSE(sigismember(&mask, signal)) << "signal " << signal << " is blocked in a worker";
    }
  }
}

// A child made by fork() after the pool has run has none of its threads; it must get a pool of the
// same size, as must the child's own children.
bool pool_works_in_children(int generations) {
  if (generations == 0) return true;
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);  // a hung pool fails the test instead of stalling it
    const bool ok =
        team_meets(pool_size()) && every_item_runs_once(10'000, 3) && pool_works_in_children(generations - 1);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ParallelFor, ForkedChildrenGetAWorkingPool) {
  ASSERT_TRUE(team_meets(pool_size()));
  EXPECT_TRUE(pool_works_in_children(2));
  EXPECT_TRUE(team_meets(pool_size()));  // the parent's pool is untouched
}

TEST(ParallelFor, EmptyRangeRunsNothing) {
  bool ran = false;
  parallel_for(0, [&](std::size_t) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_GE(pool_size(), 1u);
}

}  // namespace
}  // namespace norvu_core
