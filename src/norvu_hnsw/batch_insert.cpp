// HnswIndex::add_batch: validation, levels, rows, switches, and the item-by-item path of small batches.
#include "norvu_hnsw/batch_insert.h"

#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "norvu_core/ascii.h"
#include "norvu_core/fault.h"
#include "norvu_core/fxhash.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/level_rng.h"

namespace norvu_hnsw {
namespace {

// Levels are drawn in runs of this many items, each worker with its own generator.
constexpr std::size_t kLevelGrain = 1024;
// Rows are normalised in runs of this many.
constexpr std::size_t kRowGrain = 64;

// All-or-nothing checks of a batch, in order: buffer length, capacity, ids (the first one, in row order,
// that is already stored or repeats an earlier row).
std::expected<void, HnswError> validate(const HnswGraph& graph, std::span<const std::string> ids,
                                        std::span<const float> vectors) {
  const std::uint64_t n = ids.size();
  const unsigned __int128 expected = static_cast<unsigned __int128>(n) * graph.dim();
  if (expected != vectors.size()) {
    return std::unexpected(
        HnswError::dimension_mismatch(static_cast<std::uint64_t>(expected), vectors.size()));
  }
  if (n > graph.capacity() - graph.node_count())
    return std::unexpected(HnswError::index_full(graph.capacity()));
  std::unordered_set<std::string_view, norvu_core::FxHash> seen;
  seen.reserve(ids.size());
  for (const std::string& id : ids) {
    if (graph.contains(id) || !seen.insert(id).second) return std::unexpected(HnswError::duplicate_id(id));
  }
  return {};
}

// One level per item, each worker drawing from a generator seeded from the operating system.
std::vector<std::uint64_t> draw_levels(std::size_t n, double level_mult) {
  std::vector<std::uint64_t> levels(n, 0);
  norvu_core::parallel_for_with_scratch(
      n, [] { return Xoshiro256pp::from_entropy(); },
      [&](std::size_t i, Xoshiro256pp& rng) { levels[i] = level_from_draw(rng.next_u64(), level_mult); },
      kLevelGrain);
  return levels;
}

// A private copy of the rows, each normalised.
std::vector<float> normalized_rows(std::span<const float> vectors, std::uint64_t dim) {
  std::vector<float> rows(vectors.begin(), vectors.end());
  norvu_core::parallel_for(
      rows.size() / dim, [&](std::size_t i) { normalize_f32(std::span<float>(rows).subspan(i * dim, dim)); },
      kRowGrain);
  return rows;
}

}  // namespace

bool switch_on(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  return text == "1" || norvu_core::equals_ignoring_ascii_case(text, "true");
}

void BatchInsertion::insert_one(HnswIndex& index, const BatchItems& items, std::size_t position) {
  const auto inserted =
      index.insert_prepared(items.ids[position], items.row(position), items.levels[position]);
  norvu_core::fault_unless(inserted.has_value(), "a validated batch item failed to insert");
}

void BatchInsertion::insert_items(HnswIndex& index, const BatchItems& items) {
  FlushCounter flush;
  for (std::size_t i = 0; i < items.size(); ++i) {
    insert_one(index, items, i);
    flush.advance(index);
  }
}

void BatchInsertion::insert(HnswIndex& index, const BatchItems& items, bool defer, Commit commit) {
  // Deferral ends with the call on every path, also when an exception leaves it.
  struct DeferralScope {
    HnswIndex& index;
    DeferralScope(HnswIndex& i, bool on) : index(i) {
      index.defer_prune_ = on;
      index.deferred_prunes_.clear();
    }
    ~DeferralScope() {
      index.defer_prune_ = false;
      index.deferred_prunes_.clear();
    }
  } deferral(index, defer);

  if (items.size() >= kSmallBatch) {
    insert_planned(index, items, commit);
  } else {
    insert_items(index, items);
  }
  index.flush_deferred_prunes();
}

std::expected<void, HnswError> HnswIndex::add_batch(std::span<const std::string> ids,
                                                    std::span<const float> vectors) {
  if (auto valid = validate(graph_, ids, vectors); !valid) return valid;
  const std::vector<std::uint64_t> levels = draw_levels(ids.size(), graph_.level_mult());
  std::vector<float> normalized;
  if (metric_ == Metric::Cosine) normalized = normalized_rows(vectors, graph_.dim());
  const BatchItems items{ids, metric_ == Metric::Cosine ? std::span<const float>(normalized) : vectors,
                         levels, graph_.dim()};

  const bool defer = switch_on(std::getenv("NORVU_HNSW_DEFER_PRUNE"));
  const bool parallel_commit = switch_on(std::getenv("NORVU_HNSW_PARALLEL_COMMIT"));
  BatchInsertion::insert(*this, items, defer, parallel_commit ? Commit::kParallel : Commit::kSequential);
  return {};
}

}  // namespace norvu_hnsw
