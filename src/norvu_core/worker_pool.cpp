#include "norvu_core/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace norvu_core {
namespace {

// A decimal integer as the pool's variables take it: an optional '+', then digits only, no overflow.
std::optional<std::size_t> parse_count(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t pool_size_from(const char* rayon_num_threads, const char* rayon_rs_num_cpus, std::size_t cpus) {
  const std::size_t fallback = cpus > 0 ? cpus : 1;
  if (const auto n = parse_count(rayon_num_threads)) return *n > 0 ? *n : fallback;
  if (const auto n = parse_count(rayon_rs_num_cpus); n && *n > 0) return *n;
  return fallback;
}

std::size_t pool_size() {
  static const std::size_t size =
      pool_size_from(std::getenv("RAYON_NUM_THREADS"), std::getenv("RAYON_RS_NUM_CPUS"), available_cpus());
  return size;
}

namespace detail {
namespace {

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns the value of `word` once it differs from `seen`. Spins briefly first, since the loops of one
// batch follow each other within microseconds, then sleeps in the kernel, so an idle pool costs no CPU.
std::uint32_t await_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  constexpr int kSpins = 512;  // some 15 to 20 microseconds; longer spins measured no faster
  for (int i = 0; i < kSpins; ++i) {
    const std::uint32_t now = word.load(std::memory_order_acquire);
    if (now != seen) return now;
    cpu_relax();
  }
  for (;;) {
    word.wait(seen, std::memory_order_acquire);
    const std::uint32_t now = word.load(std::memory_order_acquire);
    if (now != seen) return now;
  }
}

// Starts a thread with the asynchronous signals blocked, so that signals meant for the process (SIGINT,
// SIGTERM, SIGCHLD, timers) reach the application's own threads and never a worker. The signals a
// thread raises on itself stay open: a fault inside a worker must reach the process's handlers (Python's
// faulthandler, a sanitizer's report) as it would on any other thread.
template <class Run>
std::jthread start_quiet_thread(Run run) {
  sigset_t asynchronous, previous;
  sigfillset(&asynchronous);
  for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
    sigdelset(&asynchronous, own);
  pthread_sigmask(SIG_SETMASK, &asynchronous, &previous);
  std::jthread thread;
  try {
    thread = std::jthread(std::move(run));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

// size - 1 worker threads that join a calling thread in one loop at a time.
//
// Each loop has a number, and the pool counts the workers inside the loop beside it. Once the calling
// thread's own share returns, every chunk has been handed out: it closes the loop by moving the number
// on and waits only for the workers inside. A worker that wakes after that finds the number changed and
// stays out, so on a busy machine the caller never waits for a worker that has not yet been scheduled.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers) : calls_(workers) {
    threads_.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        try {
          threads_.push_back(start_quiet_thread([this, i] { serve(calls_[i].loop); }));
        } catch (const std::system_error&) {
          break;  // The system allows no more threads: work with those there are.
        }
      }
    } catch (...) {
      stop();  // any other failure (no memory): the started workers must return before they are joined
      throw;
    }
  }

  ~WorkerPool() { stop(); }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `work` on the calling thread and on up to `helpers` workers. False, with nothing run, when
  // another loop has the pool.
  bool try_run(TeamWork work, std::size_t helpers) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    work_ = work;
    next_loop_ += 2;  // open loops have even numbers, closed ones the odd number after
    team_.store(std::uint64_t{next_loop_} << 32, std::memory_order_release);
    helpers = std::min(helpers, threads_.size());
    for (std::size_t i = 0; i < helpers; ++i) call(i, next_loop_);
    work.run(work.context);
    const std::uint32_t exits = last_exits_.load(std::memory_order_acquire);
    const std::uint64_t team = team_.fetch_add(std::uint64_t{1} << 32, std::memory_order_acq_rel);
    if (members(team) != 0) await_change(last_exits_, exits);
    busy_.store(false, std::memory_order_release);
    return true;
  }

 private:
  // Tells every started worker to return; threads_ joins them as it goes.
  void stop() {
    stopping_.store(true, std::memory_order_relaxed);
    for (std::size_t i = 0; i < threads_.size(); ++i) call(i, next_loop_ + 2);
  }

  // Each worker waits on a word of its own, the number of the last loop it was called to, so a loop
  // wakes only the workers it needs.
  struct alignas(64) Call {
    std::atomic<std::uint32_t> loop{0};
  };

  static std::uint32_t loop_number(std::uint64_t team) { return static_cast<std::uint32_t>(team >> 32); }
  static std::uint32_t members(std::uint64_t team) { return static_cast<std::uint32_t>(team); }

  void call(std::size_t worker, std::uint32_t loop) {
    calls_[worker].loop.store(loop, std::memory_order_release);
    calls_[worker].loop.notify_one();
  }

  void serve(const std::atomic<std::uint32_t>& called) {
    std::uint32_t loop = 0;
    for (;;) {
      loop = await_change(called, loop);
      if (stopping_.load(std::memory_order_relaxed)) return;
      if (!enter(loop)) continue;
      work_.run(work_.context);
      leave(loop);
    }
  }

  bool enter(std::uint32_t loop) {
    std::uint64_t team = team_.load(std::memory_order_relaxed);
    do {
      if (loop_number(team) != loop) return false;
    } while (
        !team_.compare_exchange_weak(team, team + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
  }

  // The last worker out of a closed loop tells the waiting caller.
  void leave(std::uint32_t loop) {
    const std::uint64_t team = team_.fetch_sub(1, std::memory_order_acq_rel);
    if (members(team) == 1 && loop_number(team) != loop) {
      last_exits_.fetch_add(1, std::memory_order_release);
      last_exits_.notify_one();
    }
  }

  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  TeamWork work_{};
  std::uint32_t next_loop_ = 0;         // written only by the thread that has the pool
  std::atomic<std::uint64_t> team_{0};  // the loop's number, then the count of workers inside it
  std::atomic<std::uint32_t> last_exits_{0};
  std::vector<Call> calls_;
  std::vector<std::jthread> threads_;  // last, so that it is joined before the rest goes
};

// The process's pool, started on first need. A child made by fork() has none of the parent's worker
// threads, only a copy of their bookkeeping: it forgets the inherited pool (which can neither run nor be
// destroyed there, as destroying it would join threads that do not exist) and starts its own.
class PoolHolder {
 public:
  static PoolHolder& instance() {
    static PoolHolder holder;
    return holder;
  }

  WorkerPool& pool() {
    std::lock_guard lock(mutex_);
    if (!pool_) pool_ = std::make_unique<WorkerPool>(pool_size() - 1);
    return *pool_;
  }

 private:
  PoolHolder() {
    // The forking thread holds the lock across fork(), so the child's copy is consistent and unlocked
    // by the only thread the child has.
    pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                   [] {
                     PoolHolder& holder = instance();
                     static_cast<void>(holder.pool_.release());  // deliberately leaked, see above
                     holder.mutex_.unlock();
                   });
  }

  std::mutex mutex_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace

void run_team(std::size_t team, TeamWork work) {
  if (team > 1 && PoolHolder::instance().pool().try_run(work, team - 1)) return;
  work.run(work.context);
}

}  // namespace detail

}  // namespace norvu_core
