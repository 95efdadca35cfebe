// Number texts shared by the network information and the general functions: a quotient of two
// integers rounded to two decimals and laid out by one of two picture patterns.
#pragma once

#include <cstdint>
#include <string>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

namespace qvlib {

enum class TNumberPattern {
  Grouped,   // "#,##0.00": thousands grouping, at least one integer digit, exactly two decimals
  Optional,  // "#.##": no grouping, no zero digits at either end, "" for a zero value
};

// Value / Divisor (Divisor > 0) in the pattern, with the separators of Settings.
// Divisor 1 shows Value exactly (a 64-bit value does not fit a double's mantissa). Any other
// quotient is divided in floating point, taken to 15 significant digits and rounded to two
// decimals with halves away from zero, so 1.125 gives 1.13 and 1.005 gives 1.01, which is
// what a reader of the decimal quotient expects.
std::string FormatQuotient(int64_t Value, int64_t Divisor, TNumberPattern Pattern,
                           const TFormatSettings& Settings);

}  // namespace qvlib
