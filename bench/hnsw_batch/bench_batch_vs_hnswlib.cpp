// Batch insertion and batch search beside hnswlib's own parallel loops, on as many threads as the worker
// pool has (set RAYON_NUM_THREADS), M 16 and ef_construction 200 for both, l2.
//
//   RAYON_NUM_THREADS=8 bench_batch_vs_hnswlib [deep|fashion]...   (default: both)
//
// Build: add_batch into an empty index in both commit modes (and sequential with deferred pruning),
// hnswlib's addPoint from every thread.
// Queries: recall@10 and queries/s over all queries, hnswlib's searchKnn from every thread; ours is
// search_batch at the index's ef_search (50), and for the other ef values the same worker-pool loop
// over search_ef (search_batch takes the index's own ef). The last column compares queries/s at equal
// recall, hnswlib's figure interpolated between its neighbouring ef values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "graph_checks.h"
#include "hnsw_batch/batch_data.h"
#include "hnsw_batch/hnswlib_batch_peer.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/index.h"

namespace {

using norvu_bench::BatchDataSet;
using norvu_bench::HnswlibBatchPeer;
using norvu_bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kK = 10;
constexpr std::size_t kOurEf = 50;
constexpr std::size_t kEfs[] = {10, 20, 30, 50, 80, 120, 200, 320};

struct Point {
  std::size_t ef;
  double recall;
  double qps;
};

// The best of three runs (other load on the machine only ever slows a run down).
template <class Run>
Point best_of_three(std::size_t ef, std::size_t queries, Run run) {
  Point best{ef, 0, 0};
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    const double recall = run();
    best = {ef, recall, std::max(best.qps, queries / seconds_since(start))};
  }
  return best;
}

// hnswlib's queries/s at `recall`, linear between its neighbouring points; 0 outside its range.
double peer_qps_at(const std::vector<Point>& peer, double recall) {
  for (std::size_t i = 0; i + 1 < peer.size(); ++i) {
    const Point& lo = peer[i];
    const Point& hi = peer[i + 1];
    if (recall < lo.recall || recall > hi.recall) continue;
    if (hi.recall == lo.recall) return std::max(lo.qps, hi.qps);
    return lo.qps + (hi.qps - lo.qps) * (recall - lo.recall) / (hi.recall - lo.recall);
  }
  return 0;
}

// add_batch into an empty index with the two switches as given.
norvu_hnsw::HnswIndex build_ours(const BatchDataSet& d, const char* parallel_commit, const char* defer_prune,
                                 double& seconds) {
  setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel_commit, 1);
  setenv("NORVU_HNSW_DEFER_PRUNE", defer_prune, 1);
  norvu_hnsw::HnswIndex index(d.dim(), norvu_hnsw::Metric::L2, 16, 200, d.base.rows, kOurEf, true,
                              std::nullopt);
  const auto start = Clock::now();
  if (!index.add_batch(d.ids, d.rows())) std::abort();
  seconds = seconds_since(start);
  unsetenv("NORVU_HNSW_PARALLEL_COMMIT");
  unsetenv("NORVU_HNSW_DEFER_PRUNE");
  return index;
}

std::vector<Point> our_queries(const norvu_hnsw::HnswIndex& index, const BatchDataSet& d) {
  const std::size_t nq = d.queries.rows;
  std::vector<Point> points;
  for (const std::size_t ef : kEfs) {
    points.push_back(best_of_three(ef, nq, [&] {
      if (ef == kOurEf)
        return norvu_hnsw::testing::recall(index.search_batch(d.query_rows(), kK).value(), d.exact);
      std::vector<std::vector<norvu_hnsw::HnswResult>> hits(nq);
      norvu_core::parallel_for(
          nq,
          [&](std::size_t q) {
            hits[q] = index.search_ef({d.queries.row(q), d.dim()}, kK, ef).value();
          },
          4);
      return norvu_hnsw::testing::recall(hits, d.exact);
    }));
  }
  return points;
}

std::vector<Point> peer_queries(HnswlibBatchPeer& peer, const BatchDataSet& d, std::size_t threads) {
  const std::size_t nq = d.queries.rows;
  std::vector<Point> points;
  for (const std::size_t ef : kEfs) {
    points.push_back(best_of_three(ef, nq, [&] {
      const auto labels = peer.search_batch(d.queries.values.data(), nq, kK, ef, threads);
      std::size_t found = 0;
      for (std::size_t q = 0; q < nq; ++q) {
        for (const auto id : d.exact[q]) found += std::count(labels[q].begin(), labels[q].end(), id);
      }
      return static_cast<double>(found) / static_cast<double>(nq * kK);
    }));
  }
  return points;
}

void print_queries(const char* built, const std::vector<Point>& ours, const std::vector<Point>& peer) {
  std::printf("\nqueries, index built with %s\n", built);
  std::printf(
      "| ef | norvu recall@10 | norvu q/s | hnswlib recall@10 | hnswlib q/s | q/s ratio at equal recall |\n"
      "|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double peer_qps = peer_qps_at(peer, ours[i].recall);
    std::printf("| %zu%s | %.4f | %.0f | %.4f | %.0f | ", ours[i].ef,
                ours[i].ef == kOurEf ? " (search_batch)" : "", ours[i].recall, ours[i].qps, peer[i].recall,
                peer[i].qps);
    peer_qps > 0 ? std::printf("%.2f |\n", ours[i].qps / peer_qps) : std::printf("- |\n");
  }
  std::fflush(stdout);
}

void run(const BatchDataSet& d) {
  const std::size_t threads = norvu_core::pool_size();
  double sequential_s = 0, deferred_s = 0, parallel_s = 0;
  const auto sequential = build_ours(d, "0", "0", sequential_s);
  const auto deferred = build_ours(d, "0", "1", deferred_s);
  const auto parallel = build_ours(d, "1", "0", parallel_s);
  HnswlibBatchPeer peer(d.dim(), d.base.rows, 16, 200);
  const auto start = Clock::now();
  peer.add_batch(d.base.values.data(), d.base.rows, threads);
  const double peer_s = seconds_since(start);
  const auto peer_points = peer_queries(peer, d, threads);

  std::printf("\n%s: %zu vectors, %zu queries, dim %zu, M 16, ef_construction 200, %zu threads\n",
              d.name.c_str(), d.base.rows, d.queries.rows, d.dim(), threads);
  std::printf(
      "| build | seconds | inserts/s | time vs hnswlib | recall@10 at ef %zu | unreachable |\n"
      "|---|---:|---:|---:|---:|---:|\n",
      kOurEf);
  const auto row = [&](const char* what, const norvu_hnsw::HnswIndex& index, double s) {
    const double recall =
        norvu_hnsw::testing::recall(index.search_batch(d.query_rows(), kK).value(), d.exact);
    std::printf("| %s | %.2f | %.0f | %.2f | %.4f | %zu |\n", what, s, d.base.rows / s, s / peer_s, recall,
                index.len() - norvu_hnsw::testing::reachable_count(index.graph()));
  };
  row("add_batch, sequential commit", sequential, sequential_s);
  row("add_batch, sequential commit, deferred pruning", deferred, deferred_s);
  row("add_batch, parallel commit", parallel, parallel_s);
  const auto peer_at =
      std::find_if(peer_points.begin(), peer_points.end(), [](const Point& p) { return p.ef == kOurEf; });
  std::printf("| hnswlib | %.2f | %.0f | 1.00 | %.4f | %zu |\n", peer_s, d.base.rows / peer_s,
              peer_at->recall, peer.unreachable());
  print_queries("sequential commit", our_queries(sequential, d), peer_points);
  print_queries("parallel commit", our_queries(parallel, d), peer_points);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted(argv + 1, argv + argc);
  if (wanted.empty()) wanted = {"deep", "fashion"};
  for (const std::string& name : wanted) run(norvu_bench::load_batch_data(name));
}
