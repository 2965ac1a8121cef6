// LinkStore: the neighbour lists of every layer of the vector graph, in flat arrays of 32-bit node
// numbers.
//
// Every list has a slot of fixed room: a header word followed by `room` node numbers, the room being the
// layer's bound plus one so that a list takes the link that overfills it before it is pruned. The
// header holds the list's length (low 16 bits, all ones for a length they cannot hold: the side store's
// copy then tells it) and a 16-bit tag that the store's user may keep with the list (high 16 bits). Layer 0
// has one slot per node, in node order. Upper layers have slots only for the nodes that reach them:
// each such node owns one block holding its slots of layers 1 up to its top. A list longer than its room
// (deferred pruning lets lists grow to twice their bound; a loaded file may hold anything) keeps its
// numbers in a side store until it is shortened again.
//
// Every node has a list on every layer below layer_count(), empty where nothing was stored; writing a
// list of a node above its block's top grows the block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "norvu_core/fxhash.h"
#include "norvu_hnsw/level_rng.h"

namespace norvu_hnsw {

using NodeId = std::uint32_t;           // number of a stored node
using NodeList = std::vector<NodeId>;   // an owned list of node numbers
using Links = std::span<const NodeId>;  // one neighbour list, read-only

class LinkStore {
 public:
  // Slots of `room0` numbers on layer 0 and `room_upper` above (each at least 1, below 2^16 - 1).
  LinkStore(std::uint64_t room0, std::uint64_t room_upper);

  std::uint64_t layer_count() const { return layer_count_; }
  std::uint64_t node_count() const { return upper_block_.size(); }

  // Makes layers up to `level` exist (holding only empty lists until written).
  void ensure_levels(std::uint64_t level);
  // A new node numbered node_count(), with empty lists and slots up to layer `level`.
  void add_node(std::uint64_t level);
  // Room for `nodes` nodes on layer 0, so that appending them does not move the store.
  void reserve(std::uint64_t nodes);

  // The list of `node` on `layer`; empty when either does not exist.
  Links links(std::uint64_t layer, std::uint64_t node) const {
    if (layer >= layer_count_ || node >= node_count()) return {};
    const std::uint32_t* slot = layer == 0 ? level0_.data() + node * stride0_ : upper_slot(layer, node);
    if (slot == nullptr) return {};
    const std::uint32_t length = slot[0] & kLengthMask;
    if (length <= room(layer)) return {slot + 1, length};
    return spilled_.find(spill_key(layer, node))->second;
  }
  // Where the list of `node` on `layer` begins (header word first), without reading it: for prefetching.
  // Null when no slot is there.
  const void* slot_address(std::uint64_t layer, std::uint64_t node) const {
    if (layer >= layer_count_ || node >= node_count()) return nullptr;
    return layer == 0 ? level0_.data() + node * stride0_ : upper_slot(layer, node);
  }
  std::size_t slot_bytes(std::uint64_t layer) const {
    return (layer == 0 ? stride0_ : stride_upper_) * sizeof(std::uint32_t);
  }
  // The tag kept with that list (0 when it has none).
  std::uint16_t tag(std::uint64_t layer, std::uint64_t node) const;

  // Appends `nb` to the list of `node` on `layer` (both exist), keeping its tag, and returns the list's
  // new length.
  std::size_t append(std::uint64_t layer, std::uint64_t node, NodeId nb);
  // Replaces the list of `node` on `layer` (both exist) by `list`, which must not view this store, and
  // its tag by `tag`.
  void assign(std::uint64_t layer, std::uint64_t node, std::span<const NodeId> list, std::uint16_t tag = 0);

 private:
  // Where the upper slots of a node begin, and how many layers (from layer 1) they cover.
  struct Block {
    std::uint64_t offset;
    std::uint32_t levels;
  };
  static constexpr std::uint32_t kNoBlock = UINT32_MAX;
  static constexpr std::uint32_t kLengthMask = 0xFFFF;  // a header's length bits; all set: a long list

  std::uint64_t room(std::uint64_t layer) const { return layer == 0 ? room0_ : room_upper_; }
  // The side store's key: the node number above the layer, which takes the low bits. Every layer a graph
  // can have (levels are capped at insertion and checked at load) fits them.
  static constexpr unsigned kLayerBits = 5;
  static_assert(kMaxLevel < (std::uint64_t{1} << kLayerBits),
                "spill_key's layer bits cannot hold every layer");
  static std::uint64_t spill_key(std::uint64_t layer, std::uint64_t node) {
    return node << kLayerBits | layer;
  }
  const std::uint32_t* upper_slot(std::uint64_t layer, std::uint64_t node) const {
    const std::uint32_t block = upper_block_[node];
    if (block == kNoBlock || layer > blocks_[block].levels) return nullptr;
    return upper_.data() + blocks_[block].offset + (layer - 1) * stride_upper_;
  }
  // The slot of an existing node on an existing layer, growing the node's block to reach it.
  std::uint32_t* writable_slot(std::uint64_t layer, std::uint64_t node);
  const std::uint32_t* find_slot(std::uint64_t layer, std::uint64_t node) const;
  // A header word: the length (saturated) and the tag.
  static std::uint32_t header(std::size_t length, std::uint16_t tag) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(length, kLengthMask)) | std::uint32_t{tag} << 16;
  }
  void grow_block(std::uint64_t node, std::uint64_t levels);

  std::uint64_t room0_, room_upper_;
  std::uint64_t stride0_, stride_upper_;  // slot sizes: length word plus room
  std::uint64_t layer_count_ = 0;
  std::vector<std::uint32_t> level0_;       // node_count slots of layer 0
  std::vector<std::uint32_t> upper_block_;  // per node: its block, or kNoBlock
  std::vector<Block> blocks_;
  std::vector<std::uint32_t> upper_;  // the blocks' slots
  std::unordered_map<std::uint64_t, NodeList, norvu_core::FxHash> spilled_;
};

}  // namespace norvu_hnsw
