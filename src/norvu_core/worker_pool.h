// The process-wide worker pool: OpenMP threads sized once, on the first parallel call.
//
// Size: RAYON_NUM_THREADS when it is a positive decimal integer; every CPU available to the process when
// it is 0; when it is unset or not a number, RAYON_RS_NUM_CPUS when that is a positive decimal integer;
// otherwise the CPUs available to the process (1 when that cannot be told).
//
// Every parallel loop of the project goes through `parallel_for`: items are handed out dynamically,
// each worker thread builds its scratch once, and the first exception stops the remaining items and is
// rethrown on the calling thread (no exception ever leaves an OpenMP region).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace norvu_core {

// Brings the pool into being (reading its size variables) if no parallel call has done so yet, and
// returns its thread count. Later changes of the variables have no effect.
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

// Runs body(i, scratch) for every i in [0, n) on the pool, where scratch is the calling worker's own
// value from make_scratch() (called at most once per worker thread that takes part). Items are handed
// out in chunks of `grain` consecutive positions. Returns when every item has run or the first
// exception has stopped the loop; that exception is then rethrown here.
template <class MakeScratch, class Body>
void parallel_for_with_scratch(std::size_t n, MakeScratch make_scratch, Body body, std::size_t grain = 1) {
  const std::size_t pool = pool_size();
  if (n == 0) return;
  // A team no larger than the number of chunks: every member must be scheduled before the region ends,
  // so idle members would only add latency on a busy machine.
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t chunks = (n + grain - 1) / grain;
  const int threads = static_cast<int>(std::min(pool, chunks));
  FirstFailure failure;
  using Scratch = decltype(make_scratch());
#pragma omp parallel num_threads(threads)
  {
    std::optional<Scratch> scratch;
#pragma omp for schedule(dynamic, grain) nowait
    for (std::size_t i = 0; i < n; ++i) {
      if (failure.stopped()) continue;
      try {
        if (!scratch) scratch.emplace(make_scratch());
        body(i, *scratch);
      } catch (...) {
        failure.record(std::current_exception());
      }
    }
  }
  failure.rethrow_if_any();
}

// parallel_for_with_scratch without scratch: body(i).
template <class Body>
void parallel_for(std::size_t n, Body body, std::size_t grain = 1) {
  parallel_for_with_scratch(
      n, [] { return 0; }, [&body](std::size_t i, int) { body(i); }, grain);
}

}  // namespace norvu_core
