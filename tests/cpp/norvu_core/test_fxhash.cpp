#include <gtest/gtest.h>

#include "norvu_core/fxhash.h"
#include "norvu_core/seeded_hash.h"

namespace norvu_core {
namespace {

constexpr std::uint64_t K = 0x517cc1b727220a95ULL;
std::uint64_t step(std::uint64_t h, std::uint64_t w) { return (std::rotl(h, 5) ^ w) * K; }

TEST(FxHash, IntegerKeyIsOneStep) {
  EXPECT_EQ(fx_hash_u64(0), 0u);
  EXPECT_EQ(fx_hash_u64(1), K);
  EXPECT_EQ(fx_hash_u64(12345), step(0, 12345));
}

TEST(FxHash, StringIsWordsThenTailsThenFf) {
  // 15 bytes: one 8-byte word, then a 4-, a 2- and a 1-byte tail, then 0xff.
  const std::string text = "abcdefghijklmno";
  std::uint64_t h = 0;
  h = step(h, 0x6867666564636261ULL);
  h = step(h, 0x6c6b6a69ULL);
  h = step(h, 0x6e6dULL);
  h = step(h, 0x6fULL);
  h = step(h, 0xff);
  EXPECT_EQ(fx_hash_str(text), h);
  EXPECT_EQ(fx_hash_str(""), step(0, 0xff));
}

TEST(SeededHash, EachHasherHasItsOwnKeyAndCopiesKeepIt) {
  const SeededHash a, b;
  const SeededHash a_copy = a;
  EXPECT_NE(a("category"), b("category"));
  EXPECT_EQ(a("category"), a_copy("category"));
}

}  // namespace
}  // namespace norvu_core
