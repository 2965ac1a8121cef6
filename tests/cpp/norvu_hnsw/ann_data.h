// Reads the ANN data sets of ../shared/data/ann: numpy .npy files of little-endian float32 or int32,
// C order, two dimensions. Shared by the recall tests and the benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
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

}  // namespace norvu_hnsw::testing
