/*
 * Wraps an hnswlib L2 index behind the private State so callers never include hnswlib's header.
 * Callers construct the peer, call add_batch to fill it, and then call search_batch, unreachable
 * or mean_links0 on the built index. Both batch methods share one helper that hands out row
 * indices to a fixed number of threads through an atomic counter. The two statistics walk
 * hnswlib's layer-0 link lists directly.
 */
#include "hnsw_batch/hnswlib_batch_peer.h"

#include <hnswlib/hnswlib.h>

#include <atomic>
#include <thread>

namespace norvu_bench {
namespace {

template <class Body>
void parallel_rows(std::size_t n, std::size_t threads, Body body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // next++ is an atomic fetch-add, so each index in [0, n) goes to exactly one worker, and a
      // worker stops at its first claim past n.
      for (std::size_t i = next++; i < n; i = next++) body(i);
    });
  }
  // Workers capture next and body by reference, so joining here keeps both alive until the last
  // worker finishes.
  for (auto& w : workers) w.join();
}

}  // namespace

struct HnswlibBatchPeer::State {
  std::size_t dim;
  hnswlib::L2Space space;
  hnswlib::HierarchicalNSW<float> index;
  State(std::size_t d, std::size_t max_elements, std::size_t m, std::size_t ef_construction)
      : dim(d), space(d), index(&space, max_elements, m, ef_construction) {}
};

HnswlibBatchPeer::HnswlibBatchPeer(std::size_t dim, std::size_t max_elements, std::size_t m,
                                   std::size_t ef_construction)
    : state_(std::make_unique<State>(dim, max_elements, m, ef_construction)) {}

HnswlibBatchPeer::~HnswlibBatchPeer() = default;

void HnswlibBatchPeer::add_batch(const float* rows, std::size_t n, std::size_t threads) {
  // Row i starts i * dim floats into rows and is stored under label i.
  parallel_rows(n, threads, [&](std::size_t i) { state_->index.addPoint(rows + i * state_->dim, i); });
}

std::vector<std::vector<std::uint64_t>> HnswlibBatchPeer::search_batch(const float* queries, std::size_t n,
                                                                       std::size_t k, std::size_t ef,
                                                                       std::size_t threads) {
  // The ef is set once on the shared index before any worker starts, so every query of this batch
  // uses it.
  state_->index.setEf(ef);
  std::vector<std::vector<std::uint64_t>> labels(n);
  parallel_rows(n, threads, [&](std::size_t q) {
    auto heap = state_->index.searchKnn(queries + q * state_->dim, k);
    labels[q].resize(heap.size());
    // searchKnn's heap keeps the farthest hit on top, so filling from the back leaves the nearest
    // first; with k 3 the first pop lands at index 2.
    for (std::size_t i = heap.size(); i-- > 0; heap.pop()) labels[q][i] = heap.top().second;
  });
  return labels;
}

std::size_t HnswlibBatchPeer::unreachable() const {
  const auto& index = state_->index;
  const std::size_t n = index.cur_element_count;
  if (n == 0) return 0;
  std::vector<char> seen(n, 0);
  // Breadth-first walk from the entry point, where the queue doubles as the visit order, so its
  // final size counts the nodes reached.
  std::vector<hnswlib::tableint> queue = {index.enterpoint_node_};
  seen[index.enterpoint_node_] = 1;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    hnswlib::linklistsizeint* list = index.get_linklist0(queue[head]);
    // Each layer-0 list holds a count header followed by the neighbour ids.
    const auto* links = reinterpret_cast<const hnswlib::tableint*>(list + 1);
    for (std::size_t j = 0; j < index.getListCount(list); ++j) {
      if (!seen[links[j]]) {
        seen[links[j]] = 1;
        queue.push_back(links[j]);
      }
    }
  }
  return n - queue.size();
}

double HnswlibBatchPeer::mean_links0() const {
  const auto& index = state_->index;
  std::size_t links = 0;
  for (std::size_t i = 0; i < index.cur_element_count; ++i)
    links += index.getListCount(index.get_linklist0(i));
  // Zero is returned for an empty index, which avoids dividing by a zero count.
  return index.cur_element_count == 0 ? 0.0 : static_cast<double>(links) / index.cur_element_count;
}

}  // namespace norvu_bench
