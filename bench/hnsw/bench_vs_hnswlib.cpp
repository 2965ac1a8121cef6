// Vector index against hnswlib on real data, single thread, M 16 and ef_construction 200 for both:
// insertion rate, then recall@10 and queries/s for ef 10 ... 320.
//
//   bench_hnsw_vs_hnswlib [deep|fashion]...   (default: both)
//
// deep: ann/deep1b-96-10k in the data folder (NORVU_DATA_DIR, a CMake setting); cosine, hnswlib's
// inner-product space on normalised rows.
// fashion: Fashion-MNIST from Debian's dataset-fashion-mnist (l2; 60,000 train images as the base, the
// first 2,000 test images as queries); exact neighbours are computed once and cached in
// the benchmarks' cache folder (cache_dir.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ann_data.h"
#include "cache_dir.h"
#include "hnsw/hnswlib_peer.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/index.h"

namespace {

using norvu_bench::HnswlibPeer;
using norvu_hnsw::testing::Matrix;

// Neighbours per query, and the search widths, doubling from 10 to 320.
constexpr std::size_t kK = 10;
constexpr std::size_t kEfs[] = {10, 20, 40, 80, 160, 320};

struct DataSet {
  std::string name;
  norvu_hnsw::Metric metric;
  Matrix<float> base;
  Matrix<float> queries;
  std::vector<std::uint32_t> truth;  // kK exact neighbours per query, nearest first
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only the first kK entries of each ground-truth row are kept, as unsigned row numbers.
DataSet load_deep() {
  const std::string dir = std::string(NORVU_DATA_DIR) + "/ann/deep1b-96-10k/";
  DataSet d{"deep1b-96-10k (cosine)",
            norvu_hnsw::Metric::Cosine,
            norvu_hnsw::testing::load_npy<float>(dir + "base.npy"),
            norvu_hnsw::testing::load_npy<float>(dir + "query.npy"),
            {}};
  const auto gt = norvu_hnsw::testing::load_npy<std::int32_t>(dir + "gt.npy");
  for (std::size_t q = 0; q < gt.rows; ++q) {
    for (std::size_t j = 0; j < kK; ++j) d.truth.push_back(static_cast<std::uint32_t>(gt.row(q)[j]));
  }
  return d;
}

// An IDX image file (gzip-compressed): big-endian header, then one byte per pixel.
Matrix<float> load_idx_images(const std::string& path, std::size_t max_rows) {
  const std::string command = "gzip -dc '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  unsigned char header[16];
  if (std::fread(header, 1, 16, pipe) != 16) throw std::runtime_error("short IDX file " + path);
  // Reads four header bytes as one big-endian number. Offset 4 is the image count, and offsets 8
  // and 12 are the rows and columns per image, so cols is their product, e.g. 28 × 28 = 784.
  const auto word = [&](int at) {
    return (std::size_t{header[at]} << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  Matrix<float> m;
  // At most max_rows images are read. Anything after them in the stream is left unread when the
  // pipe is closed.
  m.rows = std::min(word(4), max_rows);
  m.cols = word(8) * word(12);
  std::vector<unsigned char> pixels(m.rows * m.cols);
  if (std::fread(pixels.data(), 1, pixels.size(), pipe) != pixels.size())
    throw std::runtime_error("short " + path);
  pclose(pipe);
  // Pixels become floats from 0 to 255, unscaled.
  m.values.assign(pixels.begin(), pixels.end());
  return m;
}

// Brute-force L2 over every base row, in parallel across queries. Each query writes only its own
// kK slots of `truth`, so the threads share nothing they modify.
std::vector<std::uint32_t> exact_neighbours(const Matrix<float>& base, const Matrix<float>& queries) {
  std::vector<std::uint32_t> truth(queries.rows * kK);
  norvu_core::parallel_for(queries.rows, [&](std::size_t q) {
    std::vector<std::pair<float, std::uint32_t>> all(base.rows);
    for (std::size_t i = 0; i < base.rows; ++i) {
      all[i] = {norvu_hnsw::compute(norvu_hnsw::Metric::L2, {queries.row(q), queries.cols},
                                    {base.row(i), base.cols}),
                static_cast<std::uint32_t>(i)};
    }
    // Pairs compare by distance, then by row index, so ties order by the lower row first. This
    // needs at least kK base rows.
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    for (std::size_t j = 0; j < kK; ++j) truth[q * kK + j] = all[j].second;
  });
  return truth;
}

DataSet load_fashion() {
  const std::string dir = "/usr/share/datasets/fashion-mnist/";
  DataSet d{"fashion-mnist-784-60k (l2)",
            norvu_hnsw::Metric::L2,
            load_idx_images(dir + "train-images-idx3-ubyte.gz", 60000),
            load_idx_images(dir + "t10k-images-idx3-ubyte.gz", 2000),
            {}};
  // The cache holds raw uint32 values in host byte order, 2,000 × 10 × 4 = 80,000 bytes. It is
  // used only if a full read succeeds; otherwise the neighbours are recomputed and the file
  // rewritten.
  const std::filesystem::path cache = norvu_bench::bench_cache_dir();
  const auto file = cache / "fashion-mnist-gt-2000x10.u32";
  d.truth.resize(d.queries.rows * kK);
  if (std::ifstream in(file, std::ios::binary);
      in.read(reinterpret_cast<char*>(d.truth.data()), d.truth.size() * 4)) {
    return d;
  }
  d.truth = exact_neighbours(d.base, d.queries);
  std::filesystem::create_directories(cache);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(d.truth.data()), d.truth.size() * 4);
  return d;
}

// The fraction of the query's kK true neighbours found among the returned labels; 7 of 10 gives
// 0.7.
double recall(const std::vector<std::uint32_t>& truth, std::size_t q,
              const std::vector<std::uint64_t>& found) {
  std::size_t hits = 0;
  for (std::size_t j = 0; j < kK; ++j) hits += std::count(found.begin(), found.end(), truth[q * kK + j]);
  return static_cast<double>(hits) / kK;
}

struct Row {
  double recall;
  double qps;
};

// hnswlib's queries/s at `recall`, interpolated linearly between its measured points (recall rising
// with ef); 0 outside the measured range.
double qps_at_recall(const std::vector<Row>& rows, double recall) {
  // Takes the first pair of neighbouring points whose recalls bracket the target. For lo (0.90,
  // 5000), hi (0.95, 3000) and recall 0.93, the result is 5000 − 2000 × 0.03 / 0.05 = 3800.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const Row& lo = rows[i];
    const Row& hi = rows[i + 1];
    if (recall < lo.recall || recall > hi.recall) continue;
    // Equal recalls would divide by zero, so the faster of the two points is taken.
    if (hi.recall == lo.recall) return std::max(lo.qps, hi.qps);
    return lo.qps + (hi.qps - lo.qps) * (recall - lo.recall) / (hi.recall - lo.recall);
  }
  return 0;
}

// Runs every query at one ef, three times (the best time counts: other load on the machine only ever
// slows a run down); `search` returns the labels of the k nearest.
template <class Search>
Row measure(const DataSet& d, Search search) {
  Row best{0, 0};
  for (int round = 0; round < 3; ++round) {
    double total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t q = 0; q < d.queries.rows; ++q) total += recall(d.truth, q, search(d.queries.row(q)));
    // The recall kept is the last round's. The timed loop includes the recall computation and the
    // label conversion of each engine's lambda.
    best = {total / d.queries.rows, std::max(best.qps, d.queries.rows / seconds_since(start))};
  }
  return best;
}

void run(const DataSet& d) {
  const std::size_t dim = d.base.cols, n = d.base.rows;
  // Ours.
  norvu_hnsw::HnswIndex ours(dim, d.metric, 16, 200, n, 50, true, 1);
  auto start = std::chrono::steady_clock::now();
  // Ids are row numbers as strings, so hits can be turned back into labels with stoull.
  for (std::size_t i = 0; i < n; ++i) (void)ours.add(std::to_string(i), {d.base.row(i), dim});
  const double ours_build = seconds_since(start);
  // hnswlib: cosine as the inner product of normalised rows, as its Python wrapper does.
  Matrix<float> peer_base = d.base, peer_queries = d.queries;
  const bool cosine = d.metric == norvu_hnsw::Metric::Cosine;
  if (cosine) {
    for (std::size_t i = 0; i < n; ++i) norvu_hnsw::normalize_f32({peer_base.values.data() + i * dim, dim});
    for (std::size_t i = 0; i < peer_queries.rows; ++i)
      norvu_hnsw::normalize_f32({peer_queries.values.data() + i * dim, dim});
  }
  HnswlibPeer peer(cosine ? HnswlibPeer::Space::InnerProduct : HnswlibPeer::Space::L2, dim, n, 16, 200);
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) peer.add(peer_base.row(i), i);
  const double peer_build = seconds_since(start);

  std::printf("\n%s: %zu vectors, %zu queries, dim %zu, M 16, ef_construction 200, 1 thread\n",
              d.name.c_str(), n, d.queries.rows, dim);
  std::printf("build: norvu %.2f s (%.0f inserts/s), hnswlib %.2f s (%.0f inserts/s), ratio %.2f\n",
              ours_build, n / ours_build, peer_build, n / peer_build, ours_build / peer_build);
  std::vector<Row> norvu_rows, peer_rows;
  for (const std::size_t ef : kEfs) {
    // Converting string ids to numeric labels falls inside the timed loop.
    norvu_rows.push_back(measure(d, [&](const float* q) {
      std::vector<std::uint64_t> labels;
      const auto hits = ours.search_ef({q, dim}, kK, ef);
      for (const auto& hit : *hits) labels.push_back(std::stoull(hit.id));
      return labels;
    }));
    // hnswlib's ef is set on the index before timing, not passed per query.
    peer.set_ef(ef);
    peer_rows.push_back(measure(d, [&](const float* q) {
      // measure passes a pointer into d.queries, so the row number is recovered from the pointer
      // to look up the normalised copy.
      const std::size_t row = static_cast<std::size_t>(q - d.queries.values.data()) / dim;
      return peer.search(peer_queries.row(row), kK);
    }));
  }
  std::printf(
      "| ef | norvu recall@10 | norvu q/s | hnswlib recall@10 | hnswlib q/s | q/s ratio, same ef | "
      "q/s ratio, same recall |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < norvu_rows.size(); ++i) {
    const Row& a = norvu_rows[i];
    const Row& b = peer_rows[i];
    // hnswlib's queries/s interpolated at this ef's norvu recall, for a comparison at equal
    // quality.
    const double peer_qps = qps_at_recall(peer_rows, a.recall);
    std::printf("| %zu | %.4f | %.0f | %.4f | %.0f | %.2f | ", kEfs[i], a.recall, a.qps, b.recall, b.qps,
                a.qps / b.qps);
    if (peer_qps > 0) {
      std::printf("%.2f |\n", a.qps / peer_qps);
    } else {
      // Printed when norvu's recall lies outside hnswlib's measured range.
      std::printf("- |\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted(argv + 1, argv + argc);
  if (wanted.empty()) wanted = {"deep", "fashion"};
  // Data sets are loaded and run in the order given; unknown names are ignored.
  for (const std::string& name : wanted) {
    if (name == "deep") run(load_deep());
    if (name == "fashion") run(load_fashion());
  }
}
