// The pool when memory runs out while it starts its workers: the loop either runs or reports
// std::bad_alloc, the process never hangs, and a later loop gets a working pool.
//
// This binary replaces the global allocation functions with ones that can be told to fail the calling
// thread's n-th allocation from now on; it runs apart from the other pool tests for that reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "norvu_core/worker_pool.h"

namespace {
thread_local long allocations_before_failure = -1;  // -1: never fail

void* allocate(std::size_t size) {
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace norvu_core {
namespace {

enum Outcome { kRan = 10, kReportedNoMemory = 11, kWrong = 12 };

bool every_item_runs_once(std::size_t n) {
  std::vector<std::atomic<int>> hits(n);
  parallel_for(n, [&](std::size_t i) { ++hits[i]; });
  for (const auto& h : hits)
    if (h != 1) return false;
  return true;
}

// In a forked child (whose first loop starts a pool of its own), fails the n-th allocation of that
// first loop, then checks that a second loop works. A hang is ended by the alarm.
int first_loop_with_failed_allocation(long n) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    Outcome outcome = kRan;
    allocations_before_failure = n;
    try {
      parallel_for(64, [](std::size_t) {});
    } catch (const std::bad_alloc&) {
      outcome = kReportedNoMemory;
    }
    allocations_before_failure = -1;
    _exit(every_item_runs_once(10'000) ? outcome : kWrong);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(PoolStart, RunsOutOfMemoryAtEveryStepWithoutHanging) {
  ASSERT_GT(pool_size(), 2u);            // several workers to start (four threads under ctest)
  parallel_for(64, [](std::size_t) {});  // the parent's pool exists before any fork
  bool reported = false;
  long n = 0;
  for (int outcome = kReportedNoMemory; outcome == kReportedNoMemory; ++n) {
    outcome = first_loop_with_failed_allocation(n);
    ASSERT_TRUE(outcome == kRan || outcome == kReportedNoMemory) << "allocation " << n << ": " << outcome;
    reported = reported || outcome == kReportedNoMemory;
  }
  EXPECT_TRUE(reported);                         // the failures did reach the pool's start
  EXPECT_GT(n, static_cast<long>(pool_size()));  // and went on past each worker's start
}

}  // namespace
}  // namespace norvu_core
