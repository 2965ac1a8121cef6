/*
 * Inserts vectors into the layered graph and searches it. add draws a level and normalises under
 * cosine, and insert_prepared checks the input and appends the node. link_new_node then descends
 * greedily from the entry point through the layers above the node's level and, on each lower
 * layer, beam-searches, selects neighbours and wires links in both directions. A reverse link that
 * overfills a list is either pruned at once or recorded in deferred_prunes_ until
 * flush_deferred_prunes. search_ef descends the same way and takes the nearest k from a layer-0
 * beam search. The member work buffers are shared between insertions.
 */
#include "norvu_hnsw/index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "norvu_core/fault.h"

namespace norvu_hnsw {
namespace {

// Layer-0 beam width cap without the heuristic: 64, 80 or 96 as the index fills up.
std::uint64_t fill_cap(std::uint64_t node_count, std::uint64_t max_elements) {
  using Wide = unsigned __int128;
  // 128-bit arithmetic keeps 10 * node_count and 8 * capacity from overflowing. With max_elements
  // 1000, node_count 499 gives 4990 < 5000, so 64; 500 gives 80; 800 gives 96. max_elements 0
  // counts as 1.
  const Wide filled = Wide{10} * node_count;
  const Wide capacity = std::max<std::uint64_t>(max_elements, 1);
  if (filled < 5 * capacity) return 64;
  if (filled < 8 * capacity) return 80;
  return 96;
}

// a * b, or the largest value when that overflows (an absurd m must not wrap its bounds to small ones).
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  // For example, saturating_mul(8, 2^62) returns UINT64_MAX instead of wrapping to 0.
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

Xoshiro256pp make_rng(std::optional<std::uint64_t> seed) {
  // A seed makes the sequence of drawn levels reproducible.
  return seed ? Xoshiro256pp::seed_from_u64(*seed) : Xoshiro256pp::from_entropy();
}

// The distances of pruning the list of `node`, from the graph's vectors.
struct GraphDistances {
  const HnswGraph& graph;
  Metric metric;
  std::uint64_t node;

  // Computes distances 64 at a time into a stack array; each entry pairs a list member with its
  // distance to `node`.
  void fill(Links list, std::vector<Candidate>& entries) const {
    constexpr std::size_t kChunk = 64;
    entries.clear();
    for (std::size_t from = 0; from < list.size(); from += kChunk) {
      const auto chunk = list.subspan(from, std::min(kChunk, list.size() - from));
      std::array<float, kChunk> d;
      distances_to(graph, metric, graph.vector(node), chunk, d.data());
      for (std::size_t i = 0; i < chunk.size(); ++i) entries.push_back({chunk[i], d[i]});
    }
  }
  bool nearer(const Candidate& c, std::span<const NodeId> taken) const {
    return nearer_to_a_taken_node(graph, metric, c, taken);
  }
};

}  // namespace

HnswIndex::HnswIndex(std::uint64_t dim, Metric metric, std::uint64_t m, std::uint64_t ef_construction,
                     std::uint64_t max_elements, std::uint64_t ef_search, bool use_heuristic,
                     std::optional<std::uint64_t> seed)
    : graph_(dim, m, ef_construction, max_elements),
      ef_search_(ef_search),
      rng_(make_rng(seed)),
      use_heuristic_(use_heuristic),
      metric_(metric) {}

HnswIndex::HnswIndex(HnswGraph graph, Metric metric, std::uint64_t ef_search, bool use_heuristic,
                     Xoshiro256pp rng)
    : graph_(std::move(graph)),
      ef_search_(ef_search),
      rng_(rng),
      use_heuristic_(use_heuristic),
      metric_(metric) {}

std::expected<void, HnswError> HnswIndex::add(std::string_view id, std::span<const float> vector) {
  // Because the draw happens before any check, a refused insertion still shifts the levels of
  // later ones.
  const std::uint64_t level = level_from_draw(rng_.next_u64(), graph_.level_mult());
  if (metric_ != Metric::Cosine) return insert_prepared(id, vector, level);
  // The caller's vector stays unchanged; only the copy is normalised.
  std::vector<float> normalized(vector.begin(), vector.end());
  normalize_f32(normalized);
  return insert_prepared(id, normalized, level);
}

std::expected<void, HnswError> HnswIndex::insert_prepared(std::string_view id, std::span<const float> vector,
                                                          std::uint64_t level) {
  if (vector.size() != graph_.dim())
    return std::unexpected(HnswError::dimension_mismatch(graph_.dim(), vector.size()));
  if (graph_.node_count() >= graph_.capacity())
    return std::unexpected(HnswError::index_full(graph_.capacity()));
  if (graph_.contains(id)) return std::unexpected(HnswError::duplicate_id(id));
  const std::uint64_t node = graph_.append_node(id, vector, level);
  // The first node has nobody to link to; it becomes the entry point at its own level.
  if (graph_.node_count() == 1) {
    graph_.set_entry_point(node, level);
    return {};
  }
  link_new_node(node, vector, level);
  return {};
}

void HnswIndex::link_new_node(std::uint64_t node, std::span<const float> vector, std::uint64_t level) {
  const auto entry = graph_.entry_point();
  if (!entry) norvu_core::fault("entry_point must be set when size > 1");
  std::uint64_t ep = *entry;
  const std::uint64_t top = graph_.max_level();
  // Example: with top 3 and level 1, a greedy step runs on layers 3 and 2, and beam searches run
  // on layers 1 and 0.
  for (std::uint64_t layer = top; layer > level; --layer) {
    ep = greedy_descent(graph_, vector, ep, layer, metric_).node;
  }
  // Counts down from min(level, top) to 0 inclusive. Layers above top have no other nodes yet, so
  // the new node's lists there stay empty; for example, level 4 and top 2 link on layers 2, 1 and
  // 0.
  for (std::uint64_t layer = std::min(level, top) + 1; layer-- > 0;) {
    const auto candidates =
        beam_search_with_scratch(graph_, vector, ep, insertion_ef(layer), layer, metric_, scratch_);
    // The nearest candidate is the start of the search on the next layer down.
    if (!candidates.empty()) ep = candidates.front().node;
    const std::uint16_t tag = select_neighbors(candidates, layer, selected_out_, heuristic_selected_);
    wire_selected_for_layer(node, layer, graph_.max_links(layer), selected_out_, tag);
  }
  // The entry point moves only when the new node is strictly higher.
  if (level > top) graph_.set_entry_point(node, level);
}

std::uint64_t HnswIndex::insertion_ef(std::uint64_t layer) const {
  const std::uint64_t ef_construction = graph_.ef_construction();
  if (use_heuristic_) return layer > 0 ? std::min<std::uint64_t>(ef_construction, 128) : ef_construction;
  if (layer > 0) return std::min<std::uint64_t>(ef_construction, 64);
  return std::min(ef_construction, fill_cap(graph_.node_count(), graph_.max_elements()));
}

std::uint16_t HnswIndex::select_neighbors(std::span<const Candidate> candidates, std::uint64_t layer,
                                          NodeList& out, std::vector<Candidate>& work) const {
  const std::uint64_t max_links = graph_.max_links(layer);
  if (heuristic_on(layer)) {
    // The heuristic considers at most 8 * max_links candidates, for example 256 on layer 0 with m
    // = 16.
    const auto considered = candidates.first(std::min(candidates.size(), saturating_mul(8, max_links)));
    const std::size_t taken =
        select_neighbors_heuristic_into(graph_, metric_, considered, max_links, work, out);
    return decided_tag(out.size(), taken);
  }
  // Candidates come in ascending distance, so the first max_links are the nearest.
  out.clear();
  for (const Candidate& c : candidates.first(std::min<std::uint64_t>(candidates.size(), max_links))) {
    out.push_back(c.node);
  }
  return 0;
}

std::expected<std::vector<HnswResult>, HnswError> HnswIndex::search_ef(std::span<const float> query,
                                                                       std::uint64_t k,
                                                                       std::uint64_t ef) const {
  // Tested before the query length, so an empty index reports EmptyIndex even for a query of the
  // wrong length.
  if (graph_.node_count() == 0) return std::unexpected(HnswError::empty_index());
  if (query.size() != graph_.dim())
    return std::unexpected(HnswError::dimension_mismatch(graph_.dim(), query.size()));
  std::vector<float> normalized;
  if (metric_ == Metric::Cosine) {
    normalized.assign(query.begin(), query.end());
    normalize_f32(normalized);
    // query now views the local copy, which lives until the function returns.
    query = normalized;
  }
  const auto entry = graph_.entry_point();
  if (!entry) norvu_core::fault("entry_point is set in a non-empty index");
  std::uint64_t ep = *entry;
  // With max_level 0 this loop does not run, and layer 0 starts at the entry point.
  for (std::uint64_t layer = graph_.max_level(); layer >= 1; --layer) {
    ep = greedy_descent(graph_, query, ep, layer, metric_).node;
  }
  const auto candidates =
      beam_search_with_scratch(graph_, query, ep, std::max(ef, k), 0, metric_, thread_search_scratch());
  std::vector<HnswResult> results;
  const std::size_t count = std::min<std::uint64_t>(k, candidates.size());
  results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Ranks count from 1 in ascending order of distance.
    results.push_back({graph_.id(candidates[i].node), i + 1, candidates[i].distance});
  }
  return results;
}

void HnswIndex::prune_node_neighbors(std::uint64_t node, std::uint64_t layer, std::uint64_t max_links,
                                     bool heuristic) {
  if (!graph_.has_list(layer, node)) return;
  const Links links = graph_.links(layer, node);
  // The list is copied out because set_links must not view the graph's own lists.
  pruned_list_.assign(links.begin(), links.end());
  const std::uint16_t tag =
      prune_list(node, pruned_list_, graph_.links_tag(layer, node), max_links, heuristic, prune_scratch_);
  graph_.set_links(layer, node, pruned_list_, tag);
}

std::uint16_t HnswIndex::prune_list(std::uint64_t node, NodeList& list, std::uint16_t tag,
                                    std::uint64_t max_links, bool heuristic, PruneScratch& scratch) const {
  GraphDistances distances{graph_, metric_, node};
  return prune_with(distances, list, tag, max_links, heuristic, scratch);
}

HnswIndex::GrownList HnswIndex::after_append(std::size_t size, std::uint64_t max_links) const {
  if (size <= max_links) return GrownList::kKeep;
  // Example: with max_links 32 and deferral on, sizes 33 to 64 are recorded and 65 is pruned at
  // once; with deferral off, 33 is pruned.
  const std::uint64_t deferral_bound = std::max<std::uint64_t>(saturating_mul(2, max_links), 1);
  return defer_prune_ && size <= deferral_bound ? GrownList::kRecord : GrownList::kPrune;
}

void HnswIndex::wire_selected_for_layer(std::uint64_t node, std::uint64_t layer, std::uint64_t max_links,
                                        std::span<const NodeId> selected, std::uint16_t selected_tag) {
  const bool heuristic = heuristic_on(layer);
  for (const NodeId nb : selected) {
    // Skips self-links, any higher-numbered node and nodes with no list on this layer.
    if (nb >= node || !graph_.has_list(layer, nb)) continue;
    switch (after_append(graph_.append_link(layer, nb, static_cast<NodeId>(node)), max_links)) {
      case GrownList::kKeep:
        break;
      case GrownList::kRecord:
        // Sets are added lazily, one per layer that has needed one.
        if (deferred_prunes_.size() <= layer) deferred_prunes_.resize(layer + 1);
        // A set records each node once, however many appends push it past the bound.
        deferred_prunes_[layer].insert(nb);
        break;
      case GrownList::kPrune:
        prune_node_neighbors(nb, layer, max_links, heuristic);
        break;
    }
  }
  // The new node's own list is written last, after the reverse links.
  if (graph_.has_list(layer, node)) graph_.set_links(layer, node, selected, selected_tag);
}

void HnswIndex::flush_deferred_prunes() {
  const std::size_t layers = deferred_prunes_.size();
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    // exchange leaves every set empty, including those skipped below.
    const NodeSet recorded = std::exchange(deferred_prunes_[layer], {});
    if (recorded.empty() || layer >= graph_.layer_count()) continue;
    const std::uint64_t max_links = graph_.max_links(layer);
    const bool heuristic = heuristic_on(layer);
    for (const std::uint64_t nb : recorded) {
      // The list is checked again because it may already have been pruned after it was recorded.
      if (graph_.links(layer, nb).size() > max_links) {
        prune_node_neighbors(nb, layer, max_links, heuristic);
      }
    }
  }
}

}  // namespace norvu_hnsw
