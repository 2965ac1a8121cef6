// Helpers of the index file tests: a scratch folder, whole-file reads and writes, and small indexes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ann_data.h"
#include "norvu_hnsw/file_replace.h"
#include "norvu_hnsw/index.h"
#include "norvu_hnsw/index_file.h"

namespace norvu_hnsw::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvu-file-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file of the given fields, written by the index file's own encoder.
inline Bytes encode_bytes(const ScratchDir& dir, const GraphFields& graph, Metric metric = Metric::L2,
                          std::uint64_t ef_search = 50, bool use_heuristic = true) {
  const std::string path = dir.file("encoded.bin");
  auto written = replace_file(
      path, [&](FileWriter& out) { encode_index(graph, metric, ef_search, use_heuristic, out); });
  if (!written) throw std::runtime_error(written.error().text);
  return read_bytes(path);
}

// An index of `count` random rows with ids "v0", "v1", ...; a small m makes upper layers likely.
inline HnswIndex random_index(Metric metric, std::size_t count, std::size_t dim, std::uint64_t m = 4,
                              bool use_heuristic = true, std::uint64_t ef_search = 50) {
  HnswIndex index(dim, metric, m, 40, 10'000, ef_search, use_heuristic, 7);
  const std::vector<float> rows = random_rows(count, dim, 11);
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = "v";
    id += std::to_string(i);
    EXPECT_TRUE(index.add(id, std::span(rows).subspan(i * dim, dim)));
  }
  return index;
}

}  // namespace norvu_hnsw::testing
