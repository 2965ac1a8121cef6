// HnswIndex::search_batch: one search_ef per row of a flat buffer, on the worker pool.
#include <atomic>
#include <mutex>
#include <optional>

#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

// Rows handed to a worker at a time.
constexpr std::size_t kRowGrain = 4;

// The first error of a batch. A failing row only tries the lock and never waits for it: whoever holds
// it is storing an error already, or finds the slot full.
class FirstError {
 public:
  void offer(HnswError error) {
    if (std::unique_lock lock(mutex_, std::try_to_lock); lock.owns_lock() && !error_)
      error_ = std::move(error);
    stopped_.store(true, std::memory_order_relaxed);
  }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  std::optional<HnswError>& error() { return error_; }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::optional<HnswError> error_;
};

}  // namespace

std::expected<std::vector<std::vector<HnswResult>>, HnswError> HnswIndex::search_batch(
    std::span<const float> queries, std::uint64_t k) const {
  const std::uint64_t dim = graph_.dim();
  if (queries.size() % dim != 0)
    return std::unexpected(HnswError::dimension_mismatch(dim, queries.size() % dim));
  const std::size_t n = queries.size() / dim;
  std::vector<std::vector<HnswResult>> results(n);
  FirstError failure;
  norvu_core::parallel_for(
      n,
      [&](std::size_t i) {
        if (failure.stopped()) return;
        auto hits = search_ef(queries.subspan(i * dim, dim), k, ef_search_);
        if (hits) {
          results[i] = std::move(*hits);
        } else {
          failure.offer(std::move(hits.error()));
        }
      },
      kRowGrain);
  if (failure.error()) return std::unexpected(std::move(*failure.error()));
  return results;
}

}  // namespace norvu_hnsw
