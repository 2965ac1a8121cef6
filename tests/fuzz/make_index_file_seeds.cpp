// Writes the seed corpus of the index file's fuzz target: small valid files that between them cover
// every metric, both heuristic settings, upper layers, a full index, an empty one and non-ASCII ids.
//   make_index_file_seeds <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "norvu_hnsw/index.h"

namespace {

using norvu_hnsw::HnswIndex;
using norvu_hnsw::Metric;

struct Seed {
  const char* name;
  std::uint64_t dim;
  Metric metric;
  std::uint64_t m;
  std::uint64_t max_elements;
  bool use_heuristic;
  std::size_t count;
};

HnswIndex build(const Seed& seed) {
  HnswIndex index(seed.dim, seed.metric, seed.m, 20, seed.max_elements, 10, seed.use_heuristic, 3);
  for (std::size_t i = 0; i < seed.count; ++i) {
    std::vector<float> row(seed.dim);
    for (std::size_t j = 0; j < seed.dim; ++j) row[j] = static_cast<float>((i * 7 + j * 3) % 11) - 5.0f;
    const std::string id = (i % 3 == 2 ? "\xc3\xa9t\xc3\xa9 " : "n") + std::to_string(i);
    if (!index.add(id, row)) std::fprintf(stderr, "could not add %s\n", id.c_str());
  }
  return index;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const Seed seeds[] = {
      {"empty_cosine", 3, Metric::Cosine, 16, 100, true, 0},
      {"one_l2", 2, Metric::L2, 16, 1000000, true, 1},
      {"layers_l2", 3, Metric::L2, 2, 50, true, 8},
      {"no_heuristic_cosine", 4, Metric::Cosine, 3, 50, false, 12},
      {"full_inner_product", 2, Metric::InnerProduct, 2, 20, true, 20},
  };
  for (const Seed& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.name + ".bin";
    if (auto saved = build(seed).save(path); !saved) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), saved.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
