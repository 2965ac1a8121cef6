// Answers a whole list of text queries at once on the process-wide worker pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "norvu_ir/search/engine.h"

namespace norvu_parallel {

// One text search engine behind a shared pointer that this searcher alone holds; the pool's threads
// read it by reference during a batch, and nothing ever changes it.
class NorvuSearchParallel {
 public:
  // Indexes `corpus` on the calling thread, exactly as norvu_ir::NorvuSearch does.
  NorvuSearchParallel(norvu_ir::DocumentCorpus corpus, norvu_ir::BM25Params params);

  // NorvuSearch::search on the calling thread.
  std::vector<norvu_ir::SearchResult> search(std::string_view query, std::uint64_t top_k) const;

  // One result list per query, in query order, each equal to search(query, top_k). The queries run
  // on the worker pool (created now if no parallel call has done so) while the caller waits.
  std::vector<std::vector<norvu_ir::SearchResult>> search_batch(std::span<const std::string_view> queries,
                                                                std::uint64_t top_k) const;

  const norvu_ir::NorvuSearch& engine() const { return *engine_; }
  std::uint64_t num_documents() const { return engine_->num_documents(); }

 private:
  std::shared_ptr<const norvu_ir::NorvuSearch> engine_;
};

}  // namespace norvu_parallel
