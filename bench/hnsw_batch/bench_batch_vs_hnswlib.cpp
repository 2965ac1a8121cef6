// Batch insertion and batch search beside hnswlib's own parallel loops, on as many threads as the worker
// pool has (set RAYON_NUM_THREADS), M 16 and ef_construction 200 for both, l2.
//
//   RAYON_NUM_THREADS=8 bench_batch_vs_hnswlib [deep|fashion]...   (default: both)
//
// Build: add_batch into an empty index in both commit modes, hnswlib's addPoint from every thread.
// Queries: recall@10 and queries/s over all queries, hnswlib's searchKnn from every thread; ours is
// search_batch at the index's ef_search (50), and for the other ef values the same worker-pool loop
// over search_ef (search_batch takes the index's own ef). The last column compares queries/s at equal
// recall, hnswlib's figure interpolated between its neighbouring ef values.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "graph_checks.h"
#include "hnsw/hnswlib_peer.h"
#include "hnsw_batch/batch_data.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/index.h"

namespace {

using norvu_bench::BatchDataSet;
using norvu_bench::HnswlibPeer;
using norvu_bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kK = 10;
constexpr std::size_t kOurEf = 50;
constexpr std::size_t kEfs[] = {10, 20, 30, 50, 80, 120, 200, 320};

// hnswlib's Python add_items/knn_query loop: every thread takes the next row from a shared counter.
template <class Body>
void peer_parallel_for(std::size_t n, std::size_t threads, Body body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < n; i = next++) body(i);
    });
  }
  for (auto& w : workers) w.join();
}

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

norvu_hnsw::HnswIndex build_ours(const BatchDataSet& d, const char* parallel_commit, double& seconds) {
  setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel_commit, 1);
  norvu_hnsw::HnswIndex index(d.dim(), norvu_hnsw::Metric::L2, 16, 200, d.base.rows, kOurEf, true,
                              std::nullopt);
  const auto start = Clock::now();
  if (!index.add_batch(d.ids, d.rows())) std::abort();
  seconds = seconds_since(start);
  unsetenv("NORVU_HNSW_PARALLEL_COMMIT");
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

std::vector<Point> peer_queries(HnswlibPeer& peer, const BatchDataSet& d, std::size_t threads) {
  const std::size_t nq = d.queries.rows;
  std::vector<Point> points;
  for (const std::size_t ef : kEfs) {
    peer.set_ef(ef);
    points.push_back(best_of_three(ef, nq, [&] {
      std::vector<std::vector<std::uint64_t>> labels(nq);
      peer_parallel_for(nq, threads, [&](std::size_t q) { labels[q] = peer.search(d.queries.row(q), kK); });
      std::size_t found = 0;
      for (std::size_t q = 0; q < nq; ++q) {
        for (const auto id : d.exact[q]) found += std::count(labels[q].begin(), labels[q].end(), id);
      }
      return static_cast<double>(found) / static_cast<double>(nq * kK);
    }));
  }
  return points;
}

void run(const BatchDataSet& d) {
  const std::size_t threads = norvu_core::pool_size();
  double sequential_s = 0, parallel_s = 0;
  const auto sequential = build_ours(d, "0", sequential_s);
  const auto ours = build_ours(d, "1", parallel_s);
  HnswlibPeer peer(HnswlibPeer::Space::L2, d.dim(), d.base.rows, 16, 200);
  const auto start = Clock::now();
  peer_parallel_for(d.base.rows, threads, [&](std::size_t i) { peer.add(d.base.row(i), i); });
  const double peer_s = seconds_since(start);

  std::printf("\n%s: %zu vectors, %zu queries, dim %zu, M 16, ef_construction 200, %zu threads\n",
              d.name.c_str(), d.base.rows, d.queries.rows, d.dim(), threads);
  std::printf("| build | seconds | inserts/s | vs hnswlib |\n|---|---:|---:|---:|\n");
  for (const auto& [what, s] :
       {std::pair{"add_batch, sequential commit", sequential_s},
        std::pair{"add_batch, parallel commit", parallel_s}, std::pair{"hnswlib", peer_s}}) {
    std::printf("| %s | %.2f | %.0f | %.2f |\n", what, s, d.base.rows / s, s / peer_s);
  }
  for (const auto* index : {&sequential, &ours}) {
    const auto points = our_queries(*index, d);
    const auto peer_points = peer_queries(peer, d, threads);
    std::printf("\nqueries, index built with %s commit\n", index == &ours ? "parallel" : "sequential");
    std::printf(
        "| ef | norvu recall@10 | norvu q/s | hnswlib recall@10 | hnswlib q/s | q/s ratio at equal recall |\n"
        "|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double peer_qps = peer_qps_at(peer_points, points[i].recall);
      std::printf("| %zu%s | %.4f | %.0f | %.4f | %.0f | ", points[i].ef,
                  points[i].ef == kOurEf ? " (search_batch)" : "", points[i].recall, points[i].qps,
                  peer_points[i].recall, peer_points[i].qps);
      peer_qps > 0 ? std::printf("%.2f |\n", points[i].qps / peer_qps) : std::printf("- |\n");
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted(argv + 1, argv + argc);
  if (wanted.empty()) wanted = {"deep", "fashion"};
  for (const std::string& name : wanted) run(norvu_bench::load_batch_data(name));
}
