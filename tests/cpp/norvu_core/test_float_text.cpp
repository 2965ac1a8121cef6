#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

#include "norvu_core/float_text.h"

namespace norvu_core {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FormatShortest, PositionalShortestDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {1.5f, "1.5"},
      {0.75f, "0.75"},
      {1.2f, "1.2"},  // the digits of the 32-bit value, not of its double widening
      {2.0f, "2"},
      {1.0f, "1"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {-1.0f, "-1"},
      {5.0f, "5"},
      {123.25f, "123.25"},
      {1e20f, "100000000000000000000"},
      {1e-7f, "0.0000001"},
      {0.1f, "0.1"},
      {-0.001f, "-0.001"},
      {16777216.0f, "16777216"},
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {1e-45f, "0.000000000000000000000000000000000000000000001"},  // smallest subnormal
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
}

TEST(FormatShortest, ReadsBackAsTheSameFloat) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(value)) continue;
    const std::string text = format_shortest(value);
    ASSERT_EQ(text.find('e'), std::string::npos) << text;
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

TEST(FormatThreeDecimals, RoundsTheExactValueTiesToEven) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {2.4567f, "2.457"},
      {2.3456f, "2.346"},
      {0.0625f, "0.062"},  // exact tie, even digit kept
      {0.1875f, "0.188"},  // exact tie, rounded up to even
      {-0.0625f, "-0.062"},
      {1.0f, "1.000"},
      {0.0f, "0.000"},
      {-0.0f, "-0.000"},
      {-0.0001f, "-0.000"},
      {0.0005f, "0.001"},  // the float lies just above 0.0005
      {1e20f, "100000002004087734272.000"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_three_decimals(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace norvu_core
