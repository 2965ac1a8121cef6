// Batch insertion of the vector index: the steps behind HnswIndex::add_batch.
//
// add_batch validates the whole batch, draws every level and normalises the rows (cosine) on the worker
// pool, reads the two switches, then inserts: batches below kSmallBatch item by item, larger ones in
// planned windows. A window of up to kWindow items is planned on the worker pool against the graph as it
// stood when the window began (its snapshot); the plans are then committed in batch order, either as if
// one by one through the insertion's own linking step (sequential commit) or by appending the new nodes
// and merging the reverse links of every touched list in parallel (parallel commit).
//
// The sequential commit runs on every core all the same. Its outcome is fixed by the plans, their order
// and the pruning rules, and the lists of different nodes evolve independently: a new node's list is its
// plan, and an existing node's list changes only through the reverse links appended to it in commit
// order and through its prunes (at once past the bound; with deferral past twice the bound and at the
// flushes, which follow fixed insert counts). So the reverse links are grouped per list and every list's
// appends and prunes are replayed on the worker pool, giving the very graph the plan-by-plan commit gives.
//
// Internal to the library; tests and benchmarks reach the planned path through BatchInsertion.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norvu_hnsw/graph.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {

// An environment switch's value is on when it is exactly "1" or "true" in any mix of case; null (unset)
// and every other value are off.
bool switch_on(const char* value);

// A validated batch: row i is rows[i * dim, (i + 1) * dim), inserted under ids[i] at levels[i].
struct BatchItems {
  std::span<const std::string> ids;
  std::span<const float> rows;  // already normalised under cosine
  std::span<const std::uint64_t> levels;
  std::uint64_t dim;

  std::size_t size() const { return ids.size(); }
  std::span<const float> row(std::size_t i) const { return rows.subspan(i * dim, dim); }
};

// The neighbours a planned insertion chose on one layer, with the tag to keep with its list.
struct PlannedLayer {
  std::uint64_t layer;
  NodeList selected;
  std::uint16_t tag;
};

// The planned insertion of one batch item: its chosen neighbours on every layer from
// min(snapshot top, level) down to 0, top layer first.
struct PlannedInsertion {
  std::vector<PlannedLayer> layers;
  std::uint64_t index = 0;  // batch position
  std::uint64_t level = 0;
};

// How the plans of a window are committed.
enum class Commit {
  kSequential,  // sequential commit, every touched list replayed on the worker pool
  kPlanByPlan,  // the same commit, plan after plan on the calling thread: what the replay must equal
  kParallel,    // parallel commit: the reverse links of each list merged at once
};

struct BatchInsertion {
  static constexpr std::size_t kSmallBatch = 256;    // smaller batches go item by item
  static constexpr std::size_t kFlushInterval = 64;  // deferred prunes are flushed every 64 inserts
  static constexpr std::size_t kWindow = 1024;       // items planned against one snapshot
  // A window is planned only against a graph of at least this many nodes; below it items are inserted
  // one by one. Planned against a smaller snapshot, a window links all of its nodes to the few
  // existing ones, whose pruned lists then leave many new nodes with no incoming link at all. One
  // window's worth: on Deep1B windows strand nodes up to a snapshot of 512 and none from 640 on
  // (bench/hnsw_batch/batch_quality sweep).
  static constexpr std::uint64_t kLeastSnapshot = kWindow;

  // Inserts a validated batch whose levels are drawn: item by item below kSmallBatch items, else in
  // planned windows; prunes are deferred for the call when `defer`, and flushed at its end.
  static void insert(HnswIndex& index, const BatchItems& items, bool defer, Commit commit);

  // Inserts every item in planned windows (batches of kSmallBatch items or more). `least_snapshot` is
  // kLeastSnapshot except in measurements of that threshold.
  static void insert_planned(HnswIndex& index, const BatchItems& items, Commit commit,
                             std::uint64_t least_snapshot = kLeastSnapshot);

  // The plan of item `position` against the graph as it stands, whose top level is `snapshot_top`.
  // Only reads the index: runs on worker threads.
  static PlannedInsertion plan_insertion(const HnswIndex& index, const BatchItems& items,
                                         std::size_t position, std::uint64_t snapshot_top);

  // The new list of existing node `nb` on `layer` when the window's nodes `added` (in commit order)
  // link to it: its old list followed by them, pruned as a single insertion prunes when longer than the
  // layer's bound. Only reads the index: runs on worker threads.
  static NodeList merge_reverse_links(const HnswIndex& index, std::uint64_t layer, std::uint64_t nb,
                                      std::span<const NodeId> added);

  // Counts the inserts of a batch and flushes the deferred prunes after every kFlushInterval-th.
  class FlushCounter {
   public:
    void advance(HnswIndex& index) {
      if (++count_ < kFlushInterval) return;
      index.flush_deferred_prunes();
      count_ = 0;
    }
    // Of the inserts to come, numbered from 0, the first at or after `from` that a flush follows.
    std::uint64_t next_flush(std::uint64_t from) const {
      const std::uint64_t past = (count_ + from + 1) % kFlushInterval;
      return past == 0 ? from : from + kFlushInterval - past;
    }
    // Counts `inserts` inserts whose flushes the caller has carried out itself.
    void skip(std::uint64_t inserts) { count_ = (count_ + inserts) % kFlushInterval; }

   private:
    std::uint64_t count_ = 0;
  };

 private:
  static void insert_items(HnswIndex& index, const BatchItems& items);
  static void insert_one(HnswIndex& index, const BatchItems& items, std::size_t position);
  static std::vector<PlannedInsertion> plan_window(const HnswIndex& index, const BatchItems& items,
                                                   std::size_t begin, std::size_t end);
  static void commit_sequential(HnswIndex& index, const BatchItems& items,
                                const std::vector<PlannedInsertion>& plans, FlushCounter& flush);
  static void commit_plan_by_plan(HnswIndex& index, const BatchItems& items,
                                  std::vector<PlannedInsertion>& plans, FlushCounter& flush);
  static void commit_planned(HnswIndex& index, const BatchItems& items, const PlannedInsertion& plan);
  static void replay_commits(HnswIndex& index, const BatchItems& items,
                             std::span<const PlannedInsertion> plans, FlushCounter& flush);
  static void commit_parallel(HnswIndex& index, const BatchItems& items,
                              const std::vector<PlannedInsertion>& plans, FlushCounter& flush);
};

}  // namespace norvu_hnsw
