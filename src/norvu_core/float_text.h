// Text forms of 32-bit floats shared by every engine's and the module's text forms.
#pragma once

#include <string>

namespace norvu_core {

// The fewest decimal digits that read back as exactly `value`, written positionally without an
// exponent: whole values have no point ("2"), |value| < 1 starts with "0.", large and tiny magnitudes
// are zero-filled ("100000000000000000000", "0.0000001"). Negative values, -0 included, start with
// "-"; NaN is "NaN", the infinities "inf" and "-inf".
std::string format_shortest(float value);

// Exactly three digits after the point, rounded from the exact value of `value` with ties to even
// ("2.457", "-0.000"); NaN and the infinities as in format_shortest.
std::string format_three_decimals(float value);

}  // namespace norvu_core
