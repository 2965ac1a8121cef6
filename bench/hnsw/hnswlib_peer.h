// hnswlib, the peer of the vector index benchmarks, behind a small interface so that its header-only
// code is compiled in a translation unit of its own with the flags of its own Python build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvu_bench {

class HnswlibPeer {
 public:
  enum class Space { L2, InnerProduct };
  HnswlibPeer(Space space, std::size_t dim, std::size_t max_elements, std::size_t m,
              std::size_t ef_construction);
  ~HnswlibPeer();
  void add(const float* vector, std::uint64_t label);
  void set_ef(std::size_t ef);
  // Labels of the k nearest, nearest first.
  std::vector<std::uint64_t> search(const float* query, std::size_t k) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvu_bench
