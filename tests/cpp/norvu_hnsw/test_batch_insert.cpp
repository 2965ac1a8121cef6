// Batch insertion: validation, switches, the item and planned paths, window commits and graph shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "ann_data.h"
#include "graph_checks.h"
#include "norvu_hnsw/batch_insert.h"
#include "norvu_hnsw/level_rng.h"

namespace norvu_hnsw {
namespace {

using testing::invariant_violation;
using testing::reachable_count;

// Sets an environment variable for one scope (unset when `value` is null) and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using testing::random_rows;

std::vector<std::string> make_ids(std::size_t count, const std::string& prefix = "") {
  std::vector<std::string> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = prefix + std::to_string(i);
  return ids;
}

constexpr std::size_t kDim = 8;

// A small, fast index: m 8, ef_construction 64.
HnswIndex small_index(std::uint64_t max_elements = 100000, Metric metric = Metric::L2,
                      bool heuristic = true) {
  return HnswIndex(kDim, metric, 8, 64, max_elements, 32, heuristic, 7);
}

// An index already large enough for a window to be planned against it.
HnswIndex plannable_index(Metric metric = Metric::L2) {
  HnswIndex index = small_index(100000, metric);
  const auto rows = random_rows(BatchInsertion::kLeastSnapshot, kDim, 1);
  for (std::size_t i = 0; i < BatchInsertion::kLeastSnapshot; ++i) {
    EXPECT_TRUE(index.add("base" + std::to_string(i), std::span<const float>(rows).subspan(i * kDim, kDim)));
  }
  return index;
}

// Whether any node of [begin, end) lists another node of that range, on any layer.
bool links_within(const HnswGraph& graph, std::uint64_t begin, std::uint64_t end) {
  for (std::uint64_t l = 0; l < graph.layer_count(); ++l) {
    for (std::uint64_t node = begin; node < end; ++node) {
      for (const std::uint64_t nb : graph.links(l, node)) {
        if (nb >= begin && nb < end) return true;
      }
    }
  }
  return false;
}

TEST(BatchInsert, SwitchValues) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {"1", true},     {"true", true}, {"TRUE", true},
                        {"tRuE", true},   {"", false},     {"0", false},   {"yes", false},
                        {"on", false},    {" 1", false},   {"1 ", false},  {"true\n", false},
                        {"truee", false}, {"\xff", false}, {"11", false}};
  for (const Case& c : cases) EXPECT_EQ(switch_on(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(BatchInsert, FailedValidationChangesNothing) {
  const auto rows = random_rows(3, kDim, 2);
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::size_t floats;
    HnswError error;
    std::uint64_t capacity = 10;
  };
  const std::vector<Case> cases = {
      {"repeat within the batch", {"x", "y", "x"}, 3 * kDim, HnswError::duplicate_id("x")},
      {"id already stored", {"x", "a1", "y"}, 3 * kDim, HnswError::duplicate_id("a1")},
      {"short buffer", {"x", "y", "z"}, 3 * kDim - 1, HnswError::dimension_mismatch(3 * kDim, 3 * kDim - 1)},
      {"empty batch, non-empty buffer", {}, kDim, HnswError::dimension_mismatch(0, kDim)},
      {"one more than the capacity", {"x", "y", "z"}, 3 * kDim, HnswError::index_full(4), 4},
      {"full index", {"x"}, kDim, HnswError::index_full(2), 2},
  };
  for (const Case& c : cases) {
    HnswIndex index = small_index(c.capacity);
    ASSERT_TRUE(index.add_batch(make_ids(2, "a"), std::span<const float>(rows).first(2 * kDim)));
    const GraphFields before = index.graph().fields();
    const auto result = index.add_batch(c.ids, std::span<const float>(rows).first(c.floats));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error.message()) << c.name;
    const GraphFields& after = index.graph().fields();
    EXPECT_EQ(after.ids, before.ids) << c.name;
    EXPECT_EQ(after.vectors, before.vectors) << c.name;
    EXPECT_EQ(after.layers, before.layers) << c.name;
    EXPECT_EQ(after.entry_point, before.entry_point) << c.name;
  }
}

TEST(BatchInsert, EmptyAndExactlyFillingBatches) {
  HnswIndex index = small_index(3);
  EXPECT_TRUE(index.add_batch({}, {}));
  EXPECT_TRUE(index.is_empty());
  const auto rows = random_rows(3, kDim, 3);
  ASSERT_TRUE(index.add_batch(make_ids(3), rows));
  EXPECT_EQ(index.len(), 3u);
  EXPECT_EQ(index.search_ef(std::span<const float>(rows).first(kDim), 1, 10).value().front().id, "0");
  EXPECT_TRUE(index.add_batch({}, {}));  // a full index still takes an empty batch
}

TEST(BatchInsert, CosineStoresNormalisedCopies) {
  HnswIndex index = small_index(1000, Metric::Cosine);
  auto rows = random_rows(300, kDim, 4);
  for (std::size_t j = 0; j < kDim; ++j) rows[5 * kDim + j] = 0.0f;  // too short to normalise
  const auto original = rows;
  ASSERT_TRUE(index.add_batch(make_ids(300), rows));
  EXPECT_EQ(rows, original);
  for (std::size_t node = 0; node < index.len(); ++node) {
    const auto stored = index.graph().vector(node);
    const std::size_t row = std::stoul(index.graph().id(node));
    float norm = 0;
    for (const float x : stored) norm += x * x;
    if (row == 5) {
      EXPECT_EQ(std::vector<float>(stored.begin(), stored.end()), std::vector<float>(kDim, 0.0f));
    } else {
      EXPECT_NEAR(norm, 1.0f, 1e-5f) << "row " << row;
    }
  }
}

// New nodes of one window never link to each other in parallel commit; the item path links them.
TEST(BatchInsert, SmallBatchLimitAndWindowsInParallelCommit) {
  const ScopedEnv parallel("NORVU_HNSW_PARALLEL_COMMIT", "1");
  const std::uint64_t base = BatchInsertion::kLeastSnapshot;
  for (const std::size_t count : {std::size_t{255}, std::size_t{256}, std::size_t{1025}}) {
    HnswIndex index = plannable_index();
    ASSERT_TRUE(index.add_batch(make_ids(count), random_rows(count, kDim, 5)));
    const HnswGraph& graph = index.graph();
    EXPECT_EQ(invariant_violation(graph), "") << count;
    const std::uint64_t first_window_end = base + std::min<std::size_t>(count, BatchInsertion::kWindow);
    EXPECT_EQ(links_within(graph, base, first_window_end), count < BatchInsertion::kSmallBatch) << count;
    if (count > BatchInsertion::kWindow) {
      // The second window was planned against a snapshot holding the first.
      EXPECT_TRUE(links_within(graph, base, base + count)) << count;
    }
  }
}

// The mended small-snapshot rule: into an empty index the first window's worth of items goes in one
// by one (they link to each other); the next window is planned against them (its items do not).
TEST(BatchInsert, EmptyIndexFillsOneByOneUntilAWindowCanBePlanned) {
  const ScopedEnv parallel("NORVU_HNSW_PARALLEL_COMMIT", "1");
  const std::uint64_t least = BatchInsertion::kLeastSnapshot;
  HnswIndex index = small_index();
  ASSERT_TRUE(index.add_batch(make_ids(least + BatchInsertion::kWindow),
                              random_rows(least + BatchInsertion::kWindow, kDim, 10)));
  EXPECT_TRUE(links_within(index.graph(), least - 64, least));
  EXPECT_FALSE(links_within(index.graph(), least, least + BatchInsertion::kWindow));
  EXPECT_EQ(invariant_violation(index.graph()), "");
}

// Into an empty index the first items go in one by one until a window can be planned, so windows do
// not strand nodes, in either commit mode and with deferral on or off. (Even one-by-one insertion may
// leave a few nodes of such random data unreachable, the more so without the heuristic.)
TEST(BatchInsert, ShapeAndReachabilityAfterAnyBatch) {
  const std::size_t count = BatchInsertion::kLeastSnapshot + BatchInsertion::kWindow + 300;
  const auto rows = random_rows(count, kDim, 6);
  struct Case {
    const char* parallel;
    const char* defer;
    bool heuristic;
  };
  for (const Case c :
       {Case{"0", "0", true}, Case{"0", "TRUE", false}, Case{"1", "0", false}, Case{"1", "TRUE", true}}) {
    const ScopedEnv p("NORVU_HNSW_PARALLEL_COMMIT", c.parallel);
    const ScopedEnv d("NORVU_HNSW_DEFER_PRUNE", c.defer);
    HnswIndex index = small_index(100000, Metric::L2, c.heuristic);
    ASSERT_TRUE(index.add_batch(make_ids(count), rows));
    const std::string label = std::string("parallel ") + c.parallel + ", defer " + c.defer +
                              (c.heuristic ? ", heuristic" : ", nearest");
    EXPECT_EQ(index.len(), count) << label;
    EXPECT_EQ(invariant_violation(index.graph()), "") << label;
    if (c.heuristic) {
      EXPECT_GE(reachable_count(index.graph()), count - count / 100) << label;
    }
    for (std::size_t i = 0; i < count; i += 97) EXPECT_EQ(index.graph().find(std::to_string(i)), i) << label;
  }
}

// Levels chosen by the test: the planned path driven directly.
struct PlannedBatch {
  std::vector<std::string> ids;
  std::vector<float> rows;
  std::vector<std::uint64_t> levels;
  BatchItems items() const { return {ids, rows, levels, kDim}; }
};

PlannedBatch planned_batch(std::size_t count, std::uint64_t high_level,
                           std::vector<std::size_t> high_positions) {
  PlannedBatch batch{make_ids(count), random_rows(count, kDim, 8), std::vector<std::uint64_t>(count, 0)};
  for (const std::size_t p : high_positions) batch.levels[p] = high_level;
  return batch;
}

TEST(BatchInsert, SequentialCommitInsertsAfreshOnceTheTopChanges) {
  HnswIndex index = plannable_index();
  const std::uint64_t top = index.graph().max_level();
  const std::uint64_t base = index.len();
  const PlannedBatch batch = planned_batch(300, top + 2, {0});
  BatchInsertion::insert_planned(index, batch.items(), Commit::kSequential);
  const HnswGraph& graph = index.graph();
  EXPECT_EQ(invariant_violation(graph), "");
  // The first plan was fast-committed: linked up to the snapshot top only, and it became the entry point.
  EXPECT_EQ(graph.entry_point(), base);
  EXPECT_EQ(graph.max_level(), top + 2);
  EXPECT_FALSE(graph.links(0, base).empty());
  EXPECT_TRUE(graph.links(top + 1, base).empty());
  EXPECT_TRUE(graph.links(top + 2, base).empty());
  // Every later item searched the current graph, earlier items of its window included.
  EXPECT_TRUE(links_within(graph, base + 1, base + 300));
}

// The sequential commit replays every touched list on the worker pool; the graph must be the very one
// the plan-by-plan commit builds. The base is short of a window's worth, so the first items go in one by
// one and the flushes fall out of step with the windows (deferred lists wait across a window's end).
// Window 1 commits every plan, window 2 falls back to fresh inserts after a plan raises the top layer,
// and the short window 3 raises it with its last plan. The replay keeps the distances among a list's
// members across its prunes, so every metric is tried, and with m 300 lists too long to keep them.
TEST(BatchInsert, SequentialCommitReplayEqualsPlanByPlan) {
  constexpr std::size_t kBase = BatchInsertion::kLeastSnapshot - 24;
  constexpr std::size_t kCount = 24 + 2 * BatchInsertion::kWindow + 500;
  const auto base_rows = random_rows(kBase, kDim, 11);
  const auto rows = random_rows(kCount, kDim, 12);
  std::vector<float> normalized = rows;
  for (std::size_t i = 0; i < kCount; ++i) normalize_f32(std::span(normalized).subspan(i * kDim, kDim));
  struct Case {
    bool defer;
    bool heuristic;
    Metric metric;
    std::uint64_t m = 8;
  };
  for (const Case c :
       {Case{false, false, Metric::L2}, Case{false, true, Metric::L2}, Case{true, false, Metric::L2},
        Case{true, true, Metric::L2}, Case{false, true, Metric::Cosine},
        Case{true, true, Metric::InnerProduct}, Case{false, true, Metric::L2, 300}}) {
    const std::string label = std::string(c.defer ? "deferred" : "immediate") +
                              (c.heuristic ? ", heuristic, " : ", nearest, ") +
                              std::string(metric_name(c.metric)) + ", m " + std::to_string(c.m);
    const auto base_index = [&] {
      HnswIndex index(kDim, c.metric, c.m, 64, 100000, 32, c.heuristic, 7);
      for (std::size_t i = 0; i < kBase; ++i) {
        EXPECT_TRUE(index.add("base" + std::to_string(i), std::span(base_rows).subspan(i * kDim, kDim)));
      }
      return index;
    };
    HnswIndex replayed = base_index();
    HnswIndex reference = base_index();
    const std::uint64_t top = reference.graph().max_level();
    PlannedBatch batch{make_ids(kCount), c.metric == Metric::Cosine ? normalized : rows,
                       std::vector<std::uint64_t>(kCount)};
    Xoshiro256pp rng = Xoshiro256pp::seed_from_u64(13);
    for (auto& level : batch.levels) {
      level = std::min(level_from_draw(rng.next_u64(), reference.graph().level_mult()), top);
    }
    batch.levels[24 + BatchInsertion::kWindow + 300] = top + 1;
    batch.levels[kCount - 1] = top + 2;

    BatchInsertion::insert(replayed, batch.items(), c.defer, Commit::kSequential);
    BatchInsertion::insert(reference, batch.items(), c.defer, Commit::kPlanByPlan);
    const GraphFields& got = replayed.graph().fields();
    const GraphFields& expected = reference.graph().fields();
    EXPECT_EQ(got.max_level, top + 2) << label;
    EXPECT_EQ(got.entry_point, expected.entry_point) << label;
    EXPECT_EQ(got.ids, expected.ids) << label;
    ASSERT_EQ(got.layers.size(), expected.layers.size()) << label;
    for (std::size_t layer = 0; layer < got.layers.size(); ++layer) {
      for (std::size_t node = 0; node < got.node_count; ++node) {
        ASSERT_EQ(got.layers[layer][node], expected.layers[layer][node])
            << label << ", layer " << layer << ", node " << node;
      }
    }
  }
}

TEST(BatchInsert, ParallelCommitRaisesTheTopAtTheWindowEnd) {
  HnswIndex index = plannable_index();
  const std::uint64_t top = index.graph().max_level();
  const std::uint64_t base = index.len();
  const PlannedBatch batch = planned_batch(1100, top + 1, {3, 7, 1050});
  BatchInsertion::insert_planned(index, batch.items(), Commit::kParallel);
  const HnswGraph& graph = index.graph();
  EXPECT_EQ(invariant_violation(graph), "");
  EXPECT_EQ(graph.max_level(), top + 1);
  EXPECT_EQ(graph.entry_point(), base + 3);  // the first of the window's highest nodes
  EXPECT_FALSE(links_within(graph, base, base + BatchInsertion::kWindow));
  // Item 1050 of the second window linked on the new top layer to the first window's high nodes.
  EXPECT_FALSE(graph.links(top + 1, base + 1050).empty());
}

TEST(BatchInsert, MergedReverseLinks) {
  for (const bool heuristic : {false, true}) {
    HnswIndex index = small_index(1000, Metric::L2, heuristic);
    const auto rows = random_rows(200, kDim, 9);
    ASSERT_TRUE(index.add_batch(make_ids(200), rows));
    const HnswGraph& graph = index.graph();
    const std::uint64_t nb = 0;
    const NodeList old(graph.links(0, nb).begin(), graph.links(0, nb).end());
    const std::uint64_t bound = graph.max_links(0);
    // New nodes: any that node 0 does not list yet.
    NodeList added;
    for (NodeId node = 1; node < graph.node_count(); ++node) {
      if (std::find(old.begin(), old.end(), node) == old.end()) added.push_back(node);
    }
    // Within the bound: old links, then the new ones in their order, untouched.
    const std::size_t room = bound - old.size();
    NodeList expected = old;
    expected.insert(expected.end(), added.begin(), added.begin() + static_cast<std::ptrdiff_t>(room));
    EXPECT_EQ(BatchInsertion::merge_reverse_links(index, 0, nb, std::span(added).first(room)), expected);
    // Beyond it: pruned to exactly the bound, nearest first without the heuristic.
    const NodeList merged = BatchInsertion::merge_reverse_links(index, 0, nb, added);
    ASSERT_EQ(merged.size(), bound);
    if (!heuristic) {
      const auto exact = testing::exact_neighbors(Metric::L2, rows, kDim, graph.vector(nb), bound + 1);
      EXPECT_EQ(merged, NodeList(exact.begin() + 1, exact.end()));  // row i is node i; drop node 0 itself
    }
  }
}

}  // namespace
}  // namespace norvu_hnsw
