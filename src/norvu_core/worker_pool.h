// The process-wide worker pool: threads of our own, sized once, on the first parallel call.
//
// Size: RAYON_NUM_THREADS when it is a positive decimal integer; every CPU available to the process when
// it is 0; when it is unset or not a number, RAYON_RS_NUM_CPUS when that is a positive decimal integer;
// otherwise the CPUs available to the process (1 when that cannot be told).
//
// Every parallel loop of the project goes through `parallel_for`: the calling thread and size - 1
// worker threads take chunks of items from one shared counter, each thread builds its scratch once,
// and the first exception stops the remaining items and is rethrown on the calling thread.
//
// The pool runs one loop at a time. A loop started while it is busy (from inside a loop's body, or from
// a second thread) runs on its calling thread alone, so loops never wait for each other.
//
// A child made by fork() inherits none of the parent's worker threads: its first parallel loop starts
// a fresh pool of the same size.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace norvu_core {

// The pool's thread count, calling thread included. The size variables are read once, by the first call
// of this function (which every parallel loop makes); later changes of them have no effect. The worker
// threads themselves start only with the first loop that needs them.
std::size_t pool_size();

// The size rule above, applied to given variable values (null for unset); `available_cpus` is what
// the process may use, 0 if unknown.
std::size_t pool_size_from(const char* rayon_num_threads, const char* rayon_rs_num_cpus,
                           std::size_t available_cpus);

// The first exception thrown by any worker; once set, the loop stops handing out work.
class FirstFailure {
 public:
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  void record(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    stopped_.store(true, std::memory_order_relaxed);
  }
  void rethrow_if_any() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
};

namespace detail {

// One member's share of a loop, as the pool's threads see it: run(context) returns when no chunk is
// left. It must not throw.
struct TeamWork {
  void (*run)(void* context);
  void* context;
};

// Runs `work` on the calling thread and, at the same time, on up to team - 1 worker threads. Returns
// once the calling thread's run has returned and so has every worker that joined in meanwhile; a worker
// that had not joined by then stays out, so `work` must leave nothing undone when the caller's run ends.
void run_team(std::size_t team, TeamWork work);

}  // namespace detail

// Runs body(i, scratch) for every i in [0, n) on the pool, where scratch is the calling worker's own
// value from make_scratch() (called at most once per worker thread that takes part). Items are handed
// out in chunks of `grain` consecutive positions. Returns when every item has run or the first
// exception has stopped the loop; that exception is then rethrown here.
template <class MakeScratch, class Body>
void parallel_for_with_scratch(std::size_t n, MakeScratch make_scratch, Body body, std::size_t grain = 1) {
  const std::size_t pool = pool_size();
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t chunks = (n - 1) / grain + 1;
  std::atomic<std::size_t> next_chunk{0};
  FirstFailure failure;
  auto member = [&] {
    std::optional<decltype(make_scratch())> scratch;
    while (!failure.stopped()) {
      const std::size_t chunk = next_chunk.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks) return;
      const std::size_t begin = chunk * grain;
      const std::size_t end = begin + std::min(grain, n - begin);
      try {
        if (!scratch) scratch.emplace(make_scratch());
        for (std::size_t i = begin; i < end && !failure.stopped(); ++i) body(i, *scratch);
      } catch (...) {
        failure.record(std::current_exception());
      }
    }
  };
  // A team no larger than the number of chunks: a further member would find no chunk left, and waking
  // it would only cost the caller time.
  detail::run_team(std::min(pool, chunks),
                   {[](void* context) { (*static_cast<decltype(member)*>(context))(); }, &member});
  failure.rethrow_if_any();
}

// parallel_for_with_scratch without scratch: body(i).
template <class Body>
void parallel_for(std::size_t n, Body body, std::size_t grain = 1) {
  parallel_for_with_scratch(
      n, [] { return 0; }, [&body](std::size_t i, int) { body(i); }, grain);
}

}  // namespace norvu_core
