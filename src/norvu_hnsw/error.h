// HnswError: the one failure type of the vector index. Every fallible engine operation returns
// std::expected<T, HnswError>; its message() is what a Python caller sees in the RuntimeError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace norvu_hnsw {

class HnswError {
 public:
  enum class Kind : std::uint8_t { DimensionMismatch, IndexFull, EmptyIndex, DuplicateId, Serialization, Io };

  // "dimension mismatch: expected {expected}, got {got}"
  static HnswError dimension_mismatch(std::uint64_t expected, std::uint64_t got);
  // "index is full (capacity {capacity})"
  static HnswError index_full(std::uint64_t capacity);
  // "index is empty: add vectors before searching"
  static HnswError empty_index();
  // "duplicate id: '{id}' already exists in the index"
  static HnswError duplicate_id(std::string_view id);
  // "serialization error: {detail}", detail being the encoder's or decoder's own message.
  static HnswError serialization(std::string detail);
  // "I/O error: {detail}"
  static HnswError io(std::string detail);
  // "I/O error: {strerror(errno)} (os error {errno})"
  static HnswError io_from_errno(int error_number);

  Kind kind() const { return kind_; }
  std::string message() const;

  // Payloads: expected()/got() of DimensionMismatch, capacity() of IndexFull, text() of DuplicateId
  // (the id), Serialization and Io (the detail); zero or empty for the other kinds.
  std::uint64_t expected() const { return first_; }
  std::uint64_t got() const { return second_; }
  std::uint64_t capacity() const { return first_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const HnswError&, const HnswError&) = default;

 private:
  HnswError(Kind kind, std::uint64_t first, std::uint64_t second, std::string text)
      : kind_(kind), first_(first), second_(second), text_(std::move(text)) {}

  Kind kind_;
  std::uint64_t first_;
  std::uint64_t second_;
  std::string text_;
};

// The text the operating system gives for an error number followed by " (os error N)".
std::string os_error_text(int error_number);

}  // namespace norvu_hnsw
