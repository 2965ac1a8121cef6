/*
 * Pins the exact message text of each HnswError factory, including the errno-based ones, which
 * embed the system's error string and end with the number as os error N.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "norvu_hnsw/error.h"

namespace norvu_hnsw {
namespace {

TEST(HnswError, MessageTexts) {
  const std::pair<HnswError, const char*> cases[] = {
      {HnswError::dimension_mismatch(4, 3), "dimension mismatch: expected 4, got 3"},
      {HnswError::index_full(2), "index is full (capacity 2)"},
      {HnswError::empty_index(), "index is empty: add vectors before searching"},
      {HnswError::duplicate_id("a"), "duplicate id: 'a' already exists in the index"},
      {HnswError::duplicate_id(""), "duplicate id: '' already exists in the index"},
      {HnswError::serialization("io error: failed to fill whole buffer"),
       "serialization error: io error: failed to fill whole buffer"},
      {HnswError::io("file name contained an unexpected NUL byte"),
       "I/O error: file name contained an unexpected NUL byte"},
      {HnswError::io_from_errno(ENOENT), "I/O error: No such file or directory (os error 2)"},
  };
  // Equality is on the full text, so any change in wording or punctuation fails.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  // kind() reports the category separately from the message text.
  EXPECT_EQ(HnswError::dimension_mismatch(4, 3).kind(), HnswError::Kind::DimensionMismatch);
  EXPECT_EQ(HnswError::io_from_errno(EACCES).message(), "I/O error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace norvu_hnsw
