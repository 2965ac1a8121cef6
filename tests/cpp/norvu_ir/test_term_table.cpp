/*
 * Checks that TermTable gives dense ids 0, 1, 2, … in the order terms are first interned, returns
 * the existing id when a term is interned again, and maps both ways through find and text after
 * growing far past its starting size.
 */
#include <gtest/gtest.h>

#include <string>

#include "norvu_ir/index/term_table.h"

namespace norvu_ir {
namespace {

std::string term_name(std::uint32_t i) {
  std::string name = "t";
  name += std::to_string(i);
  return name;
}

TEST(TermTable, DenseIdsInOrderOfFirstAppearanceThroughGrowth) {
  TermTable table;
  EXPECT_FALSE(table.find("").has_value());
  constexpr std::uint32_t kTerms = 50'000;  // many doublings of the slot array
  for (std::uint32_t i = 0; i < kTerms; ++i) ASSERT_EQ(table.intern(term_name(i)), i);
  for (std::uint32_t i = 0; i < kTerms; i += 7) ASSERT_EQ(table.intern(term_name(i)), i);
  EXPECT_EQ(table.size(), kTerms);
  for (std::uint32_t i = 0; i < kTerms; ++i) {
    const std::string term = term_name(i);
    ASSERT_EQ(table.find(term), i);
    ASSERT_EQ(table.text(i), term);
  }
  // Near misses: a bare prefix, the id one past the last, a trailing space.
  EXPECT_FALSE(table.find("t").has_value());
  EXPECT_FALSE(table.find("t50000").has_value());
  EXPECT_FALSE(table.find("t1 ").has_value());
  // A long term interned after all that growth still gets the next id, 50000.
  EXPECT_EQ(table.intern("a-much-longer-term-than-the-small-string-buffer"), kTerms);
  EXPECT_EQ(table.find("a-much-longer-term-than-the-small-string-buffer"), kTerms);
}

}  // namespace
}  // namespace norvu_ir
