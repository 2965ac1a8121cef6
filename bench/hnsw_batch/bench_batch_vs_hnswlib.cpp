// Batch insertion and batch search beside hnswlib's own parallel loops, on as many threads as the worker
// pool has (set RAYON_NUM_THREADS), M 16 and ef_construction 200 for both, l2.
//
//   RAYON_NUM_THREADS=8 bench_batch_vs_hnswlib [--rounds N] [deep|fashion]...   (default: 3 rounds, both)
//
// Build: add_batch into an empty index in both commit modes (and sequential with deferred pruning), the
// sequential commit once more plan by plan on the calling thread (what the default replays on the pool),
// hnswlib's addPoint from every thread. Queries: recall@10 and queries/s over all queries, hnswlib's
// searchKnn from every thread; ours is search_batch at the index's ef_search (50), and for the other ef
// values the same worker-pool loop over search_ef (search_batch takes the index's own ef). The last
// column compares queries/s at equal recall, hnswlib's figure interpolated between its neighbouring ef
// values. Contenders take turns within every round and each keeps its fastest round, so that other load
// on the machine (which only ever slows a run down) hits all of them alike.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "graph_checks.h"
#include "hnsw_batch/batch_data.h"
#include "hnsw_batch/hnswlib_batch_peer.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/batch_insert.h"
#include "norvu_hnsw/index.h"
#include "norvu_hnsw/level_rng.h"

namespace {

using norvu_bench::BatchDataSet;
using norvu_bench::HnswlibBatchPeer;
using norvu_bench::seconds_since;
using norvu_hnsw::HnswIndex;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kK = 10;
constexpr std::size_t kOurEf = 50;
constexpr std::size_t kEfs[] = {10, 20, 30, 50, 80, 120, 200, 320};

struct Point {
  double recall = 0;
  double qps = 0;
};

// Runs every contender once per round, in turn; returns each one's fastest round (seconds).
std::vector<double> fastest_rounds(int rounds, const std::vector<std::function<void()>>& contenders) {
  std::vector<double> best(contenders.size(), 1e300);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      const auto start = Clock::now();
      contenders[c]();
      best[c] = std::min(best[c], seconds_since(start));
    }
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
HnswIndex build_ours(const BatchDataSet& d, const char* parallel_commit, const char* defer_prune) {
  setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel_commit, 1);
  setenv("NORVU_HNSW_DEFER_PRUNE", defer_prune, 1);
  HnswIndex index(d.dim(), norvu_hnsw::Metric::L2, 16, 200, d.base.rows, kOurEf, true, std::nullopt);
  if (!index.add_batch(d.ids, d.rows())) std::abort();
  unsetenv("NORVU_HNSW_PARALLEL_COMMIT");
  unsetenv("NORVU_HNSW_DEFER_PRUNE");
  return index;
}

// The sequential commit plan by plan, levels drawn as add_batch draws them.
HnswIndex build_plan_by_plan(const BatchDataSet& d) {
  HnswIndex index(d.dim(), norvu_hnsw::Metric::L2, 16, 200, d.base.rows, kOurEf, true, std::nullopt);
  auto rng = norvu_hnsw::Xoshiro256pp::from_entropy();
  std::vector<std::uint64_t> levels(d.base.rows);
  for (auto& level : levels) level = norvu_hnsw::level_from_draw(rng.next_u64(), index.graph().level_mult());
  norvu_hnsw::BatchInsertion::insert(index, {d.ids, d.rows(), levels, d.dim()}, false,
                                     norvu_hnsw::Commit::kPlanByPlan);
  return index;
}

std::vector<std::vector<norvu_hnsw::HnswResult>> our_search(const HnswIndex& index, const BatchDataSet& d,
                                                            std::size_t ef) {
  if (ef == kOurEf) return index.search_batch(d.query_rows(), kK).value();
  std::vector<std::vector<norvu_hnsw::HnswResult>> hits(d.queries.rows);
  norvu_core::parallel_for(
      hits.size(),
      [&](std::size_t q) {
        hits[q] = index.search_ef({d.queries.row(q), d.dim()}, kK, ef).value();
      },
      4);
  return hits;
}

double peer_recall(const std::vector<std::vector<std::uint64_t>>& labels, const BatchDataSet& d) {
  std::size_t found = 0;
  for (std::size_t q = 0; q < labels.size(); ++q) {
    for (const auto id : d.exact[q]) found += std::count(labels[q].begin(), labels[q].end(), id);
  }
  return static_cast<double>(found) / static_cast<double>(labels.size() * kK);
}

constexpr std::size_t kOurBuilds = 4;

// Prints the build table; leaves the last index of each contender in `ours` (sequential, deferred,
// parallel, plan by plan) and `peer`.
void print_builds(const BatchDataSet& d, int rounds, std::size_t threads,
                  std::array<std::optional<HnswIndex>, kOurBuilds>& ours,
                  std::unique_ptr<HnswlibBatchPeer>& peer) {
  const std::function<HnswIndex()> builds[kOurBuilds] = {
      [&] { return build_ours(d, "0", "0"); }, [&] { return build_ours(d, "0", "1"); },
      [&] { return build_ours(d, "1", "0"); }, [&] { return build_plan_by_plan(d); }};
  std::vector<std::function<void()>> contenders;
  for (std::size_t i = 0; i < kOurBuilds; ++i) {
    contenders.push_back([&, i] {
      ours[i].reset();
      ours[i].emplace(builds[i]());
    });
  }
  contenders.push_back([&] {
    peer = std::make_unique<HnswlibBatchPeer>(d.dim(), d.base.rows, 16, 200);
    peer->add_batch(d.base.values.data(), d.base.rows, threads);
  });
  const auto seconds = fastest_rounds(rounds, contenders);
  std::printf(
      "| build | seconds | inserts/s | time vs hnswlib | recall@10 at ef %zu | unreachable | mean layer-0 "
      "links |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n",
      kOurEf);
  const char* names[] = {"add_batch, sequential commit", "add_batch, sequential commit, deferred pruning",
                         "add_batch, parallel commit", "sequential commit plan by plan"};
  for (std::size_t i = 0; i < kOurBuilds; ++i) {
    const double recall =
        norvu_hnsw::testing::recall(ours[i]->search_batch(d.query_rows(), kK).value(), d.exact);
    const norvu_hnsw::HnswGraph& graph = ours[i]->graph();
    std::size_t links = 0;
    for (std::uint64_t node = 0; node < graph.node_count(); ++node) links += graph.links(0, node).size();
    std::printf("| %s | %.2f | %.0f | %.2f | %.4f | %zu | %.1f |\n", names[i], seconds[i],
                d.base.rows / seconds[i], seconds[i] / seconds[kOurBuilds], recall,
                graph.node_count() - norvu_hnsw::testing::reachable_count(graph),
                static_cast<double>(links) / graph.node_count());
  }
  const double recall =
      peer_recall(peer->search_batch(d.queries.values.data(), d.queries.rows, kK, kOurEf, threads), d);
  std::printf("| hnswlib | %.2f | %.0f | 1.00 | %.4f | %zu | %.1f |\n", seconds[kOurBuilds],
              d.base.rows / seconds[kOurBuilds], recall, peer->unreachable(), peer->mean_links0());
}

// Queries of our index built with sequential commit (the default) and of hnswlib's.
void print_queries(const BatchDataSet& d, int rounds, std::size_t threads, const HnswIndex& ours,
                   HnswlibBatchPeer& peer) {
  std::vector<Point> ours_points, peer_points;
  for (const std::size_t ef : kEfs) {
    Point a, b;
    const auto seconds = fastest_rounds(
        rounds, {[&] { a.recall = norvu_hnsw::testing::recall(our_search(ours, d, ef), d.exact); },
                 [&] {
                   b.recall = peer_recall(
                       peer.search_batch(d.queries.values.data(), d.queries.rows, kK, ef, threads), d);
                 }});
    a.qps = d.queries.rows / seconds[0];
    b.qps = d.queries.rows / seconds[1];
    ours_points.push_back(a);
    peer_points.push_back(b);
  }
  std::printf(
      "\n| ef | norvu recall@10 | norvu q/s | hnswlib recall@10 | hnswlib q/s | q/s ratio at equal recall |\n"
      "|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < ours_points.size(); ++i) {
    const double peer_qps = peer_qps_at(peer_points, ours_points[i].recall);
    std::printf("| %zu%s | %.4f | %.0f | %.4f | %.0f | ", kEfs[i], kEfs[i] == kOurEf ? " (search_batch)" : "",
                ours_points[i].recall, ours_points[i].qps, peer_points[i].recall, peer_points[i].qps);
    peer_qps > 0 ? std::printf("%.2f |\n", ours_points[i].qps / peer_qps) : std::printf("- |\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      wanted.push_back(argv[i]);
    }
  }
  if (wanted.empty()) wanted = {"deep", "fashion"};
  const std::size_t threads = norvu_core::pool_size();
  for (const std::string& name : wanted) {
    const BatchDataSet d = norvu_bench::load_batch_data(name);
    std::printf(
        "\n%s: %zu vectors, %zu queries, dim %zu, M 16, ef_construction 200, %zu threads, best of %d\n",
        d.name.c_str(), d.base.rows, d.queries.rows, d.dim(), threads, rounds);
    std::array<std::optional<HnswIndex>, kOurBuilds> ours;
    std::unique_ptr<HnswlibBatchPeer> peer;
    print_builds(d, rounds, threads, ours, peer);
    print_queries(d, rounds, threads, *ours[0], *peer);
    std::fflush(stdout);
  }
}
