// HnswIndex: the vector index. One layered graph with its search parameters, its level generator and
// the work buffers that make insertion cheap.
//
// Insertions (add, insert_prepared, add_batch) need exclusive access; queries (search_ef, search_batch)
// only read the index and may run on many threads at once. Failures a caller can cause are HnswError
// values; broken invariants fault.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "norvu_core/fxhash.h"
#include "norvu_hnsw/distance.h"
#include "norvu_hnsw/error.h"
#include "norvu_hnsw/file_buffer.h"
#include "norvu_hnsw/graph.h"
#include "norvu_hnsw/level_rng.h"
#include "norvu_hnsw/prune.h"
#include "norvu_hnsw/search.h"

namespace norvu_hnsw {

// One hit of a query.
struct HnswResult {
  std::string id;
  std::uint64_t rank;  // position in the result list, from 1
  float distance;      // under the index's metric
  friend bool operator==(const HnswResult&, const HnswResult&) = default;
};

using NodeSet = std::unordered_set<std::uint64_t, norvu_core::FxHash>;

class HnswIndex {
 public:
  // An empty index. Faults with the graph's messages ("m must be at least 2", "dim must be positive");
  // without a seed the level generator is seeded from the operating system.
  HnswIndex(std::uint64_t dim, Metric metric, std::uint64_t m, std::uint64_t ef_construction,
            std::uint64_t max_elements, std::uint64_t ef_search, bool use_heuristic,
            std::optional<std::uint64_t> seed);
  HnswIndex(HnswIndex&&) noexcept = default;
  HnswIndex& operator=(HnswIndex&&) noexcept = default;
  HnswIndex(const HnswIndex&) = delete;
  HnswIndex& operator=(const HnswIndex&) = delete;

  // Draws a level (always, even when the insertion is then refused), normalises a copy of the vector
  // under cosine, and inserts it. Errors as insert_prepared.
  std::expected<void, HnswError> add(std::string_view id, std::span<const float> vector);

  // Inserts a vector, already normalised if the metric needs it, at `level`. Checks, in this order and
  // with nothing changed on failure: length (DimensionMismatch), capacity (IndexFull), id (DuplicateId).
  std::expected<void, HnswError> insert_prepared(std::string_view id, std::span<const float> vector,
                                                 std::uint64_t level);

  // The up to k nearest stored vectors, nearest first, searching layer 0 with width max(ef, k).
  // EmptyIndex is reported before a DimensionMismatch of the query.
  std::expected<std::vector<HnswResult>, HnswError> search_ef(std::span<const float> query, std::uint64_t k,
                                                              std::uint64_t ef) const;

  // Batch insertion: all-or-nothing validation, then every row inserted (batch_insert.h).
  std::expected<void, HnswError> add_batch(std::span<const std::string> ids, std::span<const float> vectors);
  // One search_ef(row, k, ef_search) per row of `queries`, on the worker pool (batch_search.cpp).
  std::expected<std::vector<std::vector<HnswResult>>, HnswError> search_batch(std::span<const float> queries,
                                                                              std::uint64_t k) const;
  // The index file (index_file.cpp). `interrupted` decides whether a signal ends a wait of the file's
  // system calls (a pipe without a peer), which then fails with EINTR (file_buffer.h).
  std::expected<void, HnswError> save(std::string_view path, const InterruptCheck& interrupted = {}) const;
  static std::expected<HnswIndex, HnswError> load(std::string_view path,
                                                  const InterruptCheck& interrupted = {});

  std::uint64_t len() const { return graph_.node_count(); }
  bool is_empty() const { return graph_.node_count() == 0; }
  bool contains(std::string_view id) const { return graph_.contains(id); }

  const HnswGraph& graph() const { return graph_; }
  Metric metric() const { return metric_; }
  std::uint64_t ef_search() const { return ef_search_; }
  bool use_heuristic() const { return use_heuristic_; }

  // Linking steps, shared by single and batch insertion.
  //
  // Whether linking on `layer` chooses with the diversity heuristic (else the nearest are taken).
  bool heuristic_on(std::uint64_t layer) const { return layer == 0 && use_heuristic_; }
  // Chooses a new node's neighbours on `layer` from its beam search output (ascending by distance) into
  // `out`, with `work` as the heuristic's work list; returns the tag to keep with the node's list.
  std::uint16_t select_neighbors(std::span<const Candidate> candidates, std::uint64_t layer, NodeList& out,
                                 std::vector<Candidate>& work) const;
  // Replaces the list of `node` on `layer` by at most `max_links` of its entries: the diversity
  // heuristic when `heuristic`, else the nearest, ascending by distance to the node.
  void prune_node_neighbors(std::uint64_t node, std::uint64_t layer, std::uint64_t max_links, bool heuristic);
  // The same for `list`, the list of `node` kept with `tag`, cut down in place with the caller's work
  // lists; returns the tag to keep with the pruned list. Only reads the index, so threads may prune
  // distinct lists at once.
  std::uint16_t prune_list(std::uint64_t node, NodeList& list, std::uint16_t tag, std::uint64_t max_links,
                           bool heuristic, PruneScratch& scratch) const;
  // Gives `node` the list `selected` (kept with `selected_tag`) on `layer` and appends `node` to the
  // list of every selected node numbered below it, pruning (or, while deferral is on, recording) lists
  // grown past `max_links`.
  void wire_selected_for_layer(std::uint64_t node, std::uint64_t layer, std::uint64_t max_links,
                               std::span<const NodeId> selected, std::uint16_t selected_tag = 0);
  // Prunes every recorded list that still exceeds its bound; the recorded sets end empty.
  void flush_deferred_prunes();

  // What linking does with a list that a reverse link has just grown to `size` entries: keep it, record
  // it for the next flush (deferral on and at most twice the bound), or prune it at once.
  enum class GrownList { kKeep, kRecord, kPrune };
  GrownList after_append(std::size_t size, std::uint64_t max_links) const;

 private:
  // The batch insertion and the index file reach into the index through these.
  friend struct BatchInsertion;
  friend struct IndexFile;

  // An index around a graph as it stands (for the loader): fresh work buffers, deferral off.
  HnswIndex(HnswGraph graph, Metric metric, std::uint64_t ef_search, bool use_heuristic, Xoshiro256pp rng);

  // Beam width of linking on `layer` (from ef_construction, capped as the insertion rules say).
  std::uint64_t insertion_ef(std::uint64_t layer) const;
  void link_new_node(std::uint64_t node, std::span<const float> vector, std::uint64_t level);

  HnswGraph graph_;
  SearchScratch scratch_;                      // beam-search buffers of single insertions
  PruneScratch prune_scratch_;                 // work lists of the linking steps' pruning
  NodeList pruned_list_;                       // the list being pruned, out of the graph
  std::vector<Candidate> heuristic_selected_;  // work list of the heuristic's selection
  NodeList selected_out_;                      // selection of one layer
  std::vector<NodeSet> deferred_prunes_;       // per layer: nodes whose lists wait for pruning
  bool defer_prune_ = false;
  std::uint64_t ef_search_;
  Xoshiro256pp rng_;
  bool use_heuristic_;
  Metric metric_;
};

}  // namespace norvu_hnsw
