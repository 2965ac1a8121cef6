/*
 * Interns term texts in a linear-probing table keyed by FxHash. Each slot holds only a 32-bit tag
 * and an id, while the texts and full hashes are stored by id. intern probes the table and, for a
 * new term, appends its text and hash. When the table would be more than half full it doubles,
 * then probes again for the new term's slot.
 */
#include "norvu_ir/index/term_table.h"

#include "norvu_core/fault.h"
#include "norvu_core/fxhash.h"

namespace norvu_ir {
namespace {

constexpr unsigned kInitialBits = 10;

}  // namespace

TermTable::TermTable() : slots_(std::size_t{1} << kInitialBits, Slot{0, kEmpty}), shift_(64 - kInitialBits) {}

std::size_t TermTable::probe(std::string_view term, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  // Probing starts at the slot given by the hash's top bits and wraps with the mask. It always
  // ends, because at least half the slots are free.
  for (std::size_t at = static_cast<std::size_t>(hash >> shift_);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.id == kEmpty || (slot.tag == tag && text(slot.id) == term)) return at;
  }
}

std::optional<std::uint32_t> TermTable::find(std::string_view term) const {
  const std::uint32_t id = slots_[probe(term, norvu_core::fx_hash_str(term))].id;
  return id == kEmpty ? std::nullopt : std::optional<std::uint32_t>(id);
}

std::uint32_t TermTable::intern(std::string_view term) {
  const std::uint64_t hash = norvu_core::fx_hash_str(term);
  std::size_t at = probe(term, hash);
  if (slots_[at].id != kEmpty) return slots_[at].id;
  // kEmpty marks free slots, so it can never be handed out as an id.
  norvu_core::fault_unless(hashes_.size() < kEmpty, "an index holds fewer than 2^32 - 1 distinct terms");
  const auto id = static_cast<std::uint32_t>(hashes_.size());
  texts_.append(term);
  text_ends_.push_back(texts_.size());
  hashes_.push_back(hash);
  if (2 * hashes_.size() > slots_.size()) {
    grow();
    // The slot found before growing belongs to the old array, so the term is probed again.
    at = probe(term, hash);
  }
  slots_[at] = Slot{static_cast<std::uint32_t>(hash), id};
  return id;
}

void TermTable::grow() {
  slots_.assign(slots_.size() * 2, Slot{0, kEmpty});
  --shift_;
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t id = 0; id + 1 < hashes_.size(); ++id) {  // the newest id is placed by intern()
    std::size_t at = static_cast<std::size_t>(hashes_[id] >> shift_);
    while (slots_[at].id != kEmpty) at = (at + 1) & mask;
    slots_[at] = Slot{static_cast<std::uint32_t>(hashes_[id]), id};
  }
}

}  // namespace norvu_ir
