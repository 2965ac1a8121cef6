// Quality of batch insertion into an empty index, against one-by-one insertion of the same vectors
// (M 16, ef_construction 200, queries at ef 50, l2): recall@10 and the stored vectors that a
// breadth-first walk over layer 0 from the entry point cannot reach.
//
//   batch_quality check <deep|fashion>
//       one-by-one, then add_batch in sequential and in parallel commit mode.
//   batch_quality sweep <deep|fashion> [repeats] [thresholds...]
//       the planned path with other least-snapshot thresholds (1 is the unmended behaviour: only item 0
//       goes in alone), both commit modes, `repeats` builds each (levels are drawn from entropy).
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "graph_checks.h"
#include "hnsw_batch/batch_data.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/batch_insert.h"
#include "norvu_hnsw/level_rng.h"

namespace {

using norvu_bench::BatchDataSet;
using norvu_hnsw::HnswGraph;
using norvu_hnsw::HnswIndex;

HnswIndex empty_index(const BatchDataSet& d) {
  return HnswIndex(d.dim(), norvu_hnsw::Metric::L2, 16, 200, d.base.rows, 50, true, 1);
}

struct Quality {
  double recall;
  std::size_t unreachable;
  std::size_t unreachable_copies;  // unreachable nodes whose vector equals a reachable node's
  double seconds;
};

Quality quality_of(const HnswIndex& index, const BatchDataSet& d, double seconds) {
  const auto hits = index.search_batch(d.query_rows(), 10).value();
  const HnswGraph& graph = index.graph();
  const auto reached = norvu_hnsw::testing::reachable_nodes(graph);
  std::set<std::vector<float>> reachable_vectors;
  for (std::uint64_t node = 0; node < graph.node_count(); ++node) {
    const auto v = graph.vector(node);
    if (reached[node]) reachable_vectors.emplace(v.begin(), v.end());
  }
  Quality q{norvu_hnsw::testing::recall(hits, d.exact), 0, 0, seconds};
  for (std::uint64_t node = 0; node < graph.node_count(); ++node) {
    if (reached[node]) continue;
    const auto v = graph.vector(node);
    ++q.unreachable;
    q.unreachable_copies += reachable_vectors.contains(std::vector<float>(v.begin(), v.end()));
  }
  return q;
}

void print(const char* what, const Quality& q) {
  std::printf("| %s | %.4f | %zu (%zu) | %.1f |\n", what, q.recall, q.unreachable, q.unreachable_copies,
              q.seconds);
  std::fflush(stdout);
}

Quality one_by_one(const BatchDataSet& d) {
  HnswIndex index = empty_index(d);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < d.base.rows; ++i) (void)index.add(d.ids[i], d.row(i));
  return quality_of(index, d, norvu_bench::seconds_since(start));
}

Quality by_add_batch(const BatchDataSet& d, const char* parallel_commit) {
  setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel_commit, 1);
  HnswIndex index = empty_index(d);
  const auto start = std::chrono::steady_clock::now();
  if (!index.add_batch(d.ids, d.rows())) std::abort();
  const double seconds = norvu_bench::seconds_since(start);
  unsetenv("NORVU_HNSW_PARALLEL_COMMIT");
  return quality_of(index, d, seconds);
}

// The planned path with another threshold; levels drawn as add_batch draws them.
Quality planned_with_threshold(const BatchDataSet& d, bool parallel_commit, std::uint64_t threshold) {
  HnswIndex index = empty_index(d);
  auto rng = norvu_hnsw::Xoshiro256pp::from_entropy();
  std::vector<std::uint64_t> levels(d.base.rows);
  for (auto& level : levels) level = norvu_hnsw::level_from_draw(rng.next_u64(), index.graph().level_mult());
  const auto start = std::chrono::steady_clock::now();
  norvu_hnsw::BatchInsertion::insert_planned(
      index, {d.ids, d.rows(), levels, d.dim()},
      parallel_commit ? norvu_hnsw::Commit::kParallel : norvu_hnsw::Commit::kSequential, threshold);
  return quality_of(index, d, norvu_bench::seconds_since(start));
}

void sweep(const BatchDataSet& d, int repeats, const std::vector<std::uint64_t>& thresholds) {
  std::printf(
      "| least snapshot | commit | recall@10 (each build) | unreachable (each build) "
      "|\n|---:|---|---|---|\n");
  for (const std::uint64_t t : thresholds) {
    for (const bool parallel : {false, true}) {
      std::string recalls, unreachable;
      for (int r = 0; r < repeats; ++r) {
        const Quality q = planned_with_threshold(d, parallel, t);
        char cell[32];
        std::snprintf(cell, sizeof cell, "%s%.4f", r ? ", " : "", q.recall);
        recalls += cell;
        unreachable += (r ? ", " : "") + std::to_string(q.unreachable);
      }
      std::printf("| %llu | %s | %s | %s |\n", static_cast<unsigned long long>(t),
                  parallel ? "parallel" : "sequential", recalls.c_str(), unreachable.c_str());
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "check";
  const BatchDataSet d = norvu_bench::load_batch_data(argc > 2 ? argv[2] : "deep");
  std::printf("%s: %zu vectors, %zu queries, dim %zu, M 16, ef_construction 200, ef 50, %zu pool threads\n",
              d.name.c_str(), d.base.rows, d.queries.rows, d.dim(), norvu_core::pool_size());
  if (command == "sweep") {
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    std::vector<std::uint64_t> thresholds;
    for (int i = 4; i < argc; ++i) thresholds.push_back(std::strtoull(argv[i], nullptr, 10));
    if (thresholds.empty()) thresholds = {1, 64, 256, 512, 768, 1024, 2048};
    sweep(d, repeats, thresholds);
    return 0;
  }
  std::printf(
      "| insertion | recall@10 | unreachable (of them copies of a reachable vector) | build s |\n"
      "|---|---:|---:|---:|\n");
  print("one by one", one_by_one(d));
  print("add_batch, sequential commit", by_add_batch(d, "0"));
  print("add_batch, parallel commit", by_add_batch(d, "1"));
}
