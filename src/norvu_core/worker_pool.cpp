#include "norvu_core/worker_pool.h"

#include <sched.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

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

}  // namespace norvu_core
