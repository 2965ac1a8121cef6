// hnswlib (l2) with the parallel add and query loops of its Python binding: every thread takes the next
// row from a shared counter. Compiled in a translation unit of its own with -O3 -march=native.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvu_bench {

class HnswlibBatchPeer {
 public:
  HnswlibBatchPeer(std::size_t dim, std::size_t max_elements, std::size_t m, std::size_t ef_construction);
  ~HnswlibBatchPeer();
  // Adds rows[i] under label i for i in [0, n).
  void add_batch(const float* rows, std::size_t n, std::size_t threads);
  // Labels of the k nearest of every query row, nearest first, searched with beam width ef.
  std::vector<std::vector<std::uint64_t>> search_batch(const float* queries, std::size_t n, std::size_t k,
                                                       std::size_t ef, std::size_t threads);
  // Stored vectors that a breadth-first walk over layer 0 from the entry point does not reach.
  std::size_t unreachable() const;
  // Mean length of the layer-0 neighbour lists.
  double mean_links0() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvu_bench
