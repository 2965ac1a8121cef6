/*
 * Implements LinkStore's slots. Nodes are added with add_node, and every write goes through
 * writable_slot, which grows a node's upper block on demand. append and assign keep the rule that
 * a header length above the layer's room means the list lives in spilled_, so links can read
 * either place.
 */
#include "norvu_hnsw/link_store.h"

#include <algorithm>
#include <new>

#include "norvu_core/fault.h"

namespace norvu_hnsw {

// Clamping to at most 65534 keeps a full slot's length below 0xFFFF; since a saturated header
// always exceeds the room, it always points to spilled_.
LinkStore::LinkStore(std::uint64_t room0, std::uint64_t room_upper)
    : room0_(std::clamp<std::uint64_t>(room0, 1, kLengthMask - 1)),
      room_upper_(std::clamp<std::uint64_t>(room_upper, 1, kLengthMask - 1)),
      stride0_(room0_ + 1),
      stride_upper_(room_upper_ + 1) {}

// layer_count_ only grows, so lists once reachable stay reachable.
void LinkStore::ensure_levels(std::uint64_t level) { layer_count_ = std::max(layer_count_, level + 1); }

// nodes * stride0_ may be too large to reserve, in which case the exception is swallowed and later
// writes allocate as they go.
void LinkStore::reserve(std::uint64_t nodes) {
  try {
    level0_.reserve(nodes * stride0_);
    upper_block_.reserve(nodes);
  } catch (const std::bad_alloc&) {  // only an optimisation: the arrays grow on demand instead
  } catch (const std::length_error&) {
  }
}

void LinkStore::add_node(std::uint64_t level) {
  const std::uint64_t node = node_count();
  norvu_core::fault_unless(node <= UINT32_MAX, "node numbers are 32-bit");
  // Zeroed words give a header of length 0 and tag 0, which is an empty list.
  level0_.resize(level0_.size() + stride0_, 0);
  upper_block_.push_back(kNoBlock);
  // A node of level L gets a block of L slots, for layers 1 to L; a level-0 node gets none.
  if (level > 0) grow_block(node, level);
  ensure_levels(level);
}

// Resizing upper_ can move it, so slot pointers and spans from links() taken before a write to an
// upper layer must not be used after it.
void LinkStore::grow_block(std::uint64_t node, std::uint64_t levels) {
  std::uint32_t& block = upper_block_[node];
  const std::uint64_t offset = upper_.size();
  upper_.resize(offset + levels * stride_upper_, 0);
  if (block == kNoBlock) {
    norvu_core::fault_unless(blocks_.size() < kNoBlock, "too many nodes on upper layers");
    block = static_cast<std::uint32_t>(blocks_.size());
    blocks_.push_back({offset, static_cast<std::uint32_t>(levels)});
    return;
  }
  // Only a loaded graph can link a node above the top it was given; its old slots are left unused.
  const Block old = blocks_[block];
  // The copy includes the header words, so lengths and tags survive; spilled lists are keyed by
  // (layer, node), not by address, and need no move.
  std::copy_n(upper_.begin() + static_cast<std::ptrdiff_t>(old.offset), old.levels * stride_upper_,
              upper_.begin() + static_cast<std::ptrdiff_t>(offset));
  blocks_[block] = {offset, static_cast<std::uint32_t>(levels)};
}

std::uint32_t* LinkStore::writable_slot(std::uint64_t layer, std::uint64_t node) {
  norvu_core::fault_unless(layer < layer_count_ && node < node_count(), "list outside the graph");
  if (layer == 0) return level0_.data() + node * stride0_;
  // upper_slot is null only when the layer lies above the block's top, so the block grows to
  // exactly `layer` levels.
  if (upper_slot(layer, node) == nullptr) grow_block(node, layer);
  return const_cast<std::uint32_t*>(upper_slot(layer, node));
}

const std::uint32_t* LinkStore::find_slot(std::uint64_t layer, std::uint64_t node) const {
  if (layer >= layer_count_ || node >= node_count()) return nullptr;
  return layer == 0 ? level0_.data() + node * stride0_ : upper_slot(layer, node);
}

std::uint16_t LinkStore::tag(std::uint64_t layer, std::uint64_t node) const {
  const std::uint32_t* slot = find_slot(layer, node);
  return slot == nullptr ? 0 : static_cast<std::uint16_t>(slot[0] >> 16);
}

// With room 3, appends at lengths 0 to 2 fill slot[1..3]. The fourth finds length == limit, copies
// those three into the side store and adds nb there, after which the header reads 4 > 3 and links
// follows the side store.
std::size_t LinkStore::append(std::uint64_t layer, std::uint64_t node, NodeId nb) {
  std::uint32_t* slot = writable_slot(layer, node);
  const std::size_t length = links(layer, node).size();
  const std::uint64_t limit = room(layer);
  if (length < limit) {
    slot[1 + length] = nb;
  } else {
    NodeList& spill = spilled_[spill_key(layer, node)];
    if (length == limit) spill.assign(slot + 1, slot + 1 + length);
    spill.push_back(nb);
  }
  // The length saturates at 0xFFFF, and the tag carried over from the old header is kept.
  slot[0] = header(length + 1, static_cast<std::uint16_t>(slot[0] >> 16));
  return length + 1;
}

void LinkStore::assign(std::uint64_t layer, std::uint64_t node, std::span<const NodeId> list,
                       std::uint16_t tag) {
  std::uint32_t* slot = writable_slot(layer, node);
  const std::uint64_t key = spill_key(layer, node);
  // The stale side entry is erased before the new list is read, which is why `list` must not view
  // this store: a span over that entry would be freed before it is copied.
  if ((slot[0] & kLengthMask) > room(layer)) spilled_.erase(key);
  slot[0] = header(list.size(), tag);
  if (list.size() <= room(layer)) {
    std::copy(list.begin(), list.end(), slot + 1);
  } else {
    spilled_[key].assign(list.begin(), list.end());
  }
}

}  // namespace norvu_hnsw
