/*
 * Each HnswError kind is built by a factory that fills the kind, two numeric payloads and one
 * text, leaving the unused ones zero or empty. message() turns them back into text, choosing the
 * wording from the kind alone. io_from_errno passes its number through os_error_text, which the
 * file code also uses directly.
 */
#include "norvu_hnsw/error.h"

#include <cstring>
#include <utility>

namespace norvu_hnsw {

HnswError HnswError::dimension_mismatch(std::uint64_t expected, std::uint64_t got) {
  return {Kind::DimensionMismatch, expected, got, {}};
}
HnswError HnswError::index_full(std::uint64_t capacity) { return {Kind::IndexFull, capacity, 0, {}}; }
HnswError HnswError::empty_index() { return {Kind::EmptyIndex, 0, 0, {}}; }
HnswError HnswError::duplicate_id(std::string_view id) { return {Kind::DuplicateId, 0, 0, std::string(id)}; }
HnswError HnswError::serialization(std::string detail) {
  return {Kind::Serialization, 0, 0, std::move(detail)};
}
HnswError HnswError::io(std::string detail) { return {Kind::Io, 0, 0, std::move(detail)}; }
HnswError HnswError::io_from_errno(int error_number) { return io(os_error_text(error_number)); }

// For example, dimension_mismatch(128, 64) yields "dimension mismatch: expected 128, got 64".
std::string HnswError::message() const {
  switch (kind_) {
    case Kind::DimensionMismatch:
      return "dimension mismatch: expected " + std::to_string(first_) + ", got " + std::to_string(second_);
    case Kind::IndexFull:
      return "index is full (capacity " + std::to_string(first_) + ")";
    case Kind::EmptyIndex:
      return "index is empty: add vectors before searching";
    case Kind::DuplicateId:
      return "duplicate id: '" + text_ + "' already exists in the index";
    case Kind::Serialization:
      return "serialization error: " + text_;
    case Kind::Io:
      return "I/O error: " + text_;
  }
  // Only a Kind value outside the six enumerators falls through the switch, and it gets an empty
  // message.
  return {};
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // The number is appended after the system's text, so error 2 becomes "<system text> (os error
  // 2)".
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace norvu_hnsw
