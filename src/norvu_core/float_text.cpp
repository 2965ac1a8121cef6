#include "norvu_core/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "norvu_core/fault.h"

namespace norvu_core {
namespace {

// "NaN", "inf" or "-inf" for a non-finite value.
std::string non_finite_text(float value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Places the significant digits `digits` (no point, no sign) so that the first one has the decimal
// weight 10^exponent, padding with zeros as needed.
std::string positional(std::string_view digits, int exponent) {
  std::string text;
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    text.append("0.");
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text.append(digits);
  } else if (exponent + 1 >= count) {
    text.append(digits);
    text.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    text.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
    text.push_back('.');
    text.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
  }
  return text;
}

}  // namespace

std::string format_shortest(float value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // Shortest round-trip digits in scientific form, "d[.ddd]e±xx", then re-placed positionally:
  // fixed-format to_chars would print the exact binary expansion instead of the shortest digits.
  char buffer[32];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  fault_unless(error == std::errc(), "float text buffer too small");
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const std::string text = positional(digits, exponent);
  return std::signbit(value) ? "-" + text : text;
}

std::string format_three_decimals(float value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // The float widens to double exactly; to_chars rounds that exact value correctly, ties to even.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 3);
  fault_unless(error == std::errc(), "float text buffer too small");
  return std::string(buffer, end);
}

}  // namespace norvu_core
