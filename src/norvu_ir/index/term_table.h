// The term dictionary of an inverted index: term text to a dense id (0, 1, ... in order of first
// appearance). Open addressing over FxHash with the texts packed in one buffer, so that a lookup
// touches one slot and one text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvu_ir {

class TermTable {
 public:
  TermTable();

  // The id of `term` (exact text), or none.
  std::optional<std::uint32_t> find(std::string_view term) const;

  // The id of `term`, giving it the next id first when it is new.
  std::uint32_t intern(std::string_view term);

  // Number of distinct terms.
  std::size_t size() const { return hashes_.size(); }

  // The text of term `id`.
  std::string_view text(std::uint32_t id) const {
    return std::string_view(texts_).substr(text_ends_[id] - length_of(id), length_of(id));
  }

 private:
  struct Slot {
    std::uint32_t tag;  // the hash's low half, to skip most mismatches without reading a text
    std::uint32_t id;   // kEmpty for a free slot
  };
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

  std::size_t length_of(std::uint32_t id) const {
    return text_ends_[id] - (id == 0 ? 0 : text_ends_[id - 1]);
  }
  // The slot holding `term` or, when absent, the free slot where it belongs.
  std::size_t probe(std::string_view term, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;               // power-of-two size, at most half full
  unsigned shift_;                        // 64 - log2(slots_.size()): a slot is the hash's top bits
  std::string texts_;                     // every term's text, in id order
  std::vector<std::uint64_t> text_ends_;  // by id: where its text ends in texts_
  std::vector<std::uint64_t> hashes_;     // by id
};

}  // namespace norvu_ir
