/*
 * Wraps hnswlib's HierarchicalNSW behind HnswlibPeer. The constructor chooses the distance space
 * and builds the index over it. add and set_ef pass straight through to the index, and search
 * turns hnswlib's result heap into a list of labels. The index keeps a pointer to the space, so
 * State holds both and they live as long as the peer.
 */
#include "hnsw/hnswlib_peer.h"

#include <hnswlib/hnswlib.h>

#include <algorithm>

namespace norvu_bench {

// The space is declared before the index, so members are destroyed in reverse order and the index
// goes first, while the space it points to still exists.
struct HnswlibPeer::State {
  std::unique_ptr<hnswlib::SpaceInterface<float>> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> index;
};

HnswlibPeer::HnswlibPeer(Space space, std::size_t dim, std::size_t max_elements, std::size_t m,
                         std::size_t ef_construction)
    : state_(std::make_unique<State>()) {
  if (space == Space::L2) {
    state_->space = std::make_unique<hnswlib::L2Space>(dim);
  } else {
    state_->space = std::make_unique<hnswlib::InnerProductSpace>(dim);
  }
  state_->index = std::make_unique<hnswlib::HierarchicalNSW<float>>(state_->space.get(), max_elements, m,
                                                                    ef_construction);
}

HnswlibPeer::~HnswlibPeer() = default;

void HnswlibPeer::add(const float* vector, std::uint64_t label) { state_->index->addPoint(vector, label); }

void HnswlibPeer::set_ef(std::size_t ef) { state_->index->setEf(ef); }

std::vector<std::uint64_t> HnswlibPeer::search(const float* query, std::size_t k) const {
  auto heap = state_->index->searchKnn(query, k);
  std::vector<std::uint64_t> labels(heap.size());
  // searchKnn returns a max-heap on distance, so top() is the farthest remaining hit. Filling the
  // vector from the back therefore leaves the nearest label at index 0.
  for (std::size_t i = heap.size(); i-- > 0;) {
    labels[i] = heap.top().second;
    heap.pop();
  }
  return labels;
}

}  // namespace norvu_bench
