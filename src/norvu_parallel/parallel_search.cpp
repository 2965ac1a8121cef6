#include "norvu_parallel/parallel_search.h"

#include <algorithm>

#include "norvu_core/worker_pool.h"

namespace norvu_parallel {

NorvuSearchParallel::NorvuSearchParallel(norvu_ir::DocumentCorpus corpus, norvu_ir::BM25Params params)
    : engine_(std::make_shared<const norvu_ir::NorvuSearch>(std::move(corpus), params)) {}

std::vector<norvu_ir::SearchResult> NorvuSearchParallel::search(std::string_view query,
                                                                std::uint64_t top_k) const {
  return engine_->search(query, top_k);
}

std::vector<std::vector<norvu_ir::SearchResult>> NorvuSearchParallel::search_batch(
    std::span<const std::string_view> queries, std::uint64_t top_k) const {
  const norvu_ir::NorvuSearch& engine = *engine_;
  std::vector<std::vector<norvu_ir::SearchResult>> results(queries.size());
  // Each query is an independent item that writes only its own slot. Items go out in runs of a few
  // neighbours once the batch is large enough to keep every thread busy, so that threads rarely write
  // slots on one cache line or meet at the shared counter.
  const std::size_t threads = norvu_core::pool_size();
  const std::size_t grain = std::clamp<std::size_t>(queries.size() / (8 * threads), 1, 16);
  // Each pool thread scores into its own accumulator, kept from batch to batch.
  norvu_core::parallel_for(
      queries.size(), [&](std::size_t i) { results[i] = engine.search(queries[i], top_k); }, grain);
  return results;
}

}  // namespace norvu_parallel
