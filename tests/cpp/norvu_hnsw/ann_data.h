// Reads the ANN data sets of the data folder (NORVU_DATA_DIR/ann): numpy .npy files of little-endian
// float32 or int32, C order, two dimensions. Shared by the recall tests and the benchmarks; the recall
// tests fall back on generated descriptors where the folder is missing.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvu_hnsw::testing {

// count x dim standard-normal floats, the same for the same seed.
inline std::vector<float> random_rows(std::size_t count, std::size_t dim, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal;
  std::vector<float> v(count * dim);
  for (float& x : v) x = normal(gen);
  return v;
}

template <class T>
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<T> values;  // row-major
  const T* row(std::size_t i) const { return values.data() + i * cols; }
};

// Loads a two-dimensional .npy file whose element type is T ('<f4' for float, '<i4' for int32).
template <class T>
Matrix<T> load_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  char magic[8];
  in.read(magic, 8);
  if (std::memcmp(magic, "\x93NUMPY", 6) != 0) throw std::runtime_error("not a .npy file: " + path);
  std::uint32_t header_length = 0;
  if (magic[6] == 1) {
    std::uint16_t short_length = 0;
    in.read(reinterpret_cast<char*>(&short_length), 2);
    header_length = short_length;
  } else {
    in.read(reinterpret_cast<char*>(&header_length), 4);
  }
  std::string header(header_length, '\0');
  in.read(header.data(), header_length);
  const auto shape_at = header.find("'shape': (");
  if (shape_at == std::string::npos) throw std::runtime_error("no shape in " + path);
  Matrix<T> m;
  m.rows = std::stoul(header.substr(shape_at + 10));
  m.cols = std::stoul(header.substr(header.find(',', shape_at) + 1));
  m.values.resize(m.rows * m.cols);
  in.read(reinterpret_cast<char*>(m.values.data()),
          static_cast<std::streamsize>(m.values.size() * sizeof(T)));
  if (!in) throw std::runtime_error("short file " + path);
  return m;
}

// A standard normal deviate from two raw draws (Box-Muller): the same with every standard library, as
// std::normal_distribution is not, so that generated data sets are too.
inline double portable_normal(std::mt19937& gen) {
  const double u1 = (gen() + 1.0) / 4294967296.0;  // in (0, 1]
  const double u2 = gen() / 4294967296.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// Stand-ins for descriptors such as Deep1B's (CNN features reduced by PCA, unit norm): `count` rows
// around 100 centres, spread less along each later coordinate as a PCA basis orders them, normalised.
// Sets drawn with the same `seed` share their centres; `draw` tells the sets (base, queries) apart. At
// 96 dimensions and 10,000 rows the neighbour distances and the recall over ef come close to Deep1B's:
// nearest at 0.90 (Deep1B 0.86), tenth at 0.95 (0.93); recall@10 0.93, 0.97, 0.996 at ef 10, 20, 50
// (Deep1B 0.93, 0.97, 0.996).
inline Matrix<float> clustered_rows(std::size_t count, std::size_t dim, unsigned seed, unsigned draw) {
  constexpr std::size_t kClusters = 100;
  constexpr double kSpread = 1.3;  // of a cluster's rows around its centre, against that of the centres
  std::mt19937 centre_gen(seed);
  std::vector<double> centres(kClusters * dim);
  for (double& x : centres) x = portable_normal(centre_gen);
  std::seed_seq seeds{seed, draw};
  std::mt19937 gen(seeds);
  Matrix<float> m{count, dim, std::vector<float>(count * dim)};
  std::vector<double> row(dim);
  for (std::size_t i = 0; i < count; ++i) {
    const double* centre = centres.data() + (gen() % kClusters) * dim;
    for (std::size_t j = 0; j < dim; ++j) {
      row[j] = (centre[j] + kSpread * portable_normal(gen)) / std::sqrt(1.0 + static_cast<double>(j));
    }
    const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
    for (std::size_t j = 0; j < dim; ++j) m.values[i * dim + j] = static_cast<float>(row[j] / norm);
  }
  return m;
}

// The descriptors a recall test runs on.
struct RecallData {
  std::string source;  // which they are, for the log
  bool generated = false;
  Matrix<float> base;
  Matrix<float> queries;
};

// Deep1B's descriptors (deep1b-96-10k in the data folder) where the folder holds them, else clustered
// rows of the same shape, `base_rows` and `query_rows` of them, the same on every run. Says which on
// stdout.
inline RecallData deep1b_or_generated(std::size_t base_rows, std::size_t query_rows) {
  const std::string dir = std::string(NORVU_DATA_DIR) + "/ann/deep1b-96-10k";
  RecallData data;
  if (std::filesystem::is_directory(dir)) {
    data = {"deep1b-96-10k from " + dir, false, load_npy<float>(dir + "/base.npy"),
            load_npy<float>(dir + "/query.npy")};
    if (data.base.rows < base_rows || data.queries.rows < query_rows) {
      throw std::runtime_error("too few rows in " + dir);
    }
  } else {
    data = {"generated (" + dir + " not found)", true, clustered_rows(base_rows, 96, 1, 1),
            clustered_rows(query_rows, 96, 1, 2)};
  }
  std::printf("recall data: %s\n", data.source.c_str());
  return data;
}

}  // namespace norvu_hnsw::testing
