// The data sets of the batch benchmarks, as base rows, query rows and exact neighbours:
//   deep:    ann/deep1b-96-10k in the data folder (NORVU_DATA_DIR, a CMake setting; 10,000 x 96, unit
//            norm, 10,000 queries)
//   fashion: Fashion-MNIST (60,000 x 784 training images as the base, the 10,000 test images as
//            queries), converted from Debian's dataset-fashion-mnist by bench/prepare_fashion_mnist.py into
//            $NORVU_FASHION_DIR, else fashion-mnist-784 in the benchmarks' cache folder (cache_dir.h), once.
// Both under the l2 metric; ids are row numbers.
#pragma once

#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ann_data.h"
#include "cache_dir.h"

namespace norvu_bench {

struct BatchDataSet {
  std::string name;
  norvu_hnsw::testing::Matrix<float> base;
  norvu_hnsw::testing::Matrix<float> queries;
  std::vector<std::vector<std::uint64_t>> exact;  // 10 nearest base rows per query, nearest first
  std::vector<std::string> ids;                   // "0", "1", ... one per base row

  std::size_t dim() const { return base.cols; }
  std::span<const float> rows() const { return base.values; }
  std::span<const float> row(std::size_t i) const { return {base.row(i), base.cols}; }
  std::span<const float> query_rows() const { return queries.values; }
};

inline BatchDataSet load_batch_data(const std::string& which) {
  std::string dir = std::string(NORVU_DATA_DIR) + "/ann/deep1b-96-10k/";
  if (which == "fashion") {
    const char* custom = std::getenv("NORVU_FASHION_DIR");
    dir =
        (custom != nullptr ? std::string(custom) : (bench_cache_dir() / "fashion-mnist-784").string()) + "/";
    const std::string prepare =
        "/usr/bin/python3 " + std::string(NORVU_SOURCE_DIR) + "/bench/prepare_fashion_mnist.py '" + dir + "'";
    if (std::system(prepare.c_str()) != 0) throw std::runtime_error("cannot prepare Fashion-MNIST in " + dir);
  }
  BatchDataSet d{which == "fashion" ? "fashion-mnist-784-60k" : "deep1b-96-10k",
                 norvu_hnsw::testing::load_npy<float>(dir + "base.npy"),
                 norvu_hnsw::testing::load_npy<float>(dir + "query.npy"),
                 {},
                 {}};
  const auto gt = norvu_hnsw::testing::load_npy<std::int32_t>(dir + "gt.npy");
  for (std::size_t q = 0; q < gt.rows; ++q) d.exact.emplace_back(gt.row(q), gt.row(q) + 10);
  for (std::size_t i = 0; i < d.base.rows; ++i) d.ids.push_back(std::to_string(i));
  return d;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace norvu_bench
