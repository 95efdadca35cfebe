/*
 * Turns a quotient of two integers into text rounded to two decimals. FormatQuotient takes an
 * exact route when Divisor is 1 and a decimal-digit rounding route otherwise; both yield a
 * TRounded holding the sign, the integer digits and two fraction digits. The Grouped pattern then
 * inserts thousands separators, while the Optional pattern strips zeros, and a minus sign is added
 * only for a nonzero result.
 */
#include "QvorShareLib/LibUtils/QvorLibNumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvlib {

namespace {

// A non-negative decimal with exactly two fraction digits, and its sign.
struct TRounded {
  bool Negative = false;
  std::string Integer;   // no leading zeros; "0" for a value below one
  std::string Fraction;  // two digits
};

TRounded RoundExact(int64_t Value) {
  TRounded r;
  r.Negative = Value < 0;
  // Negate in unsigned arithmetic so that the most negative value has a magnitude too.
  uint64_t magnitude = r.Negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  r.Integer = std::to_string(magnitude);
  r.Fraction = "00";
  return r;
}

TRounded RoundQuotient(double Quotient) {
  TRounded r;
  r.Negative = std::signbit(Quotient);
  // 15 significant digits: "D.DDDDDDDDDDDDDDe+XX".
  char buffer[64];
  // Rounding works on the printed decimal digits, not on the double: 1.5 prints
  // "1.50000000000000e+00", giving digits "150000000000000" and exponent 0.
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(Quotient));
  std::string digits(1, buffer[0]);
  digits.append(buffer + 2, 14);
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);

  std::string integer, fraction;
  if (exponent >= 0) {
    const size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (integerDigits <= digits.size()) {
      integer = digits.substr(0, integerDigits);
      fraction = digits.substr(integerDigits);
    } else {
      integer = digits + std::string(integerDigits - digits.size(), '0');
    }
  } else {
    // A negative exponent puts zeros before the digits: 0.005 has exponent -3, so fraction becomes
    // "00" followed by "500…".
    integer = "0";
    fraction = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  // Padding guarantees that fraction[2], the rounding digit, exists even when every digit went
  // into the integer part.
  if (fraction.size() < 3) fraction.resize(3, '0');

  std::string kept = integer + fraction.substr(0, 2);
  // Halves round away from zero on the magnitude, and the carry runs through trailing 9s: 9.995
  // keeps "999", which becomes "1000", that is 10.00.
  if (fraction[2] >= '5') {
    size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i - 1];
  }
  r.Integer = kept.substr(0, kept.size() - 2);
  r.Fraction = kept.substr(kept.size() - 2);
  // Strips leading zeros; an all-zero integer part becomes "0".
  const size_t firstNonZero = r.Integer.find_first_not_of('0');
  r.Integer = firstNonZero == std::string::npos ? "0" : r.Integer.substr(firstNonZero);
  return r;
}

std::string Group(const std::string& Integer, char Separator) {
  std::string text;
  text.reserve(Integer.size() + Integer.size() / 3);
  for (size_t i = 0; i < Integer.size(); ++i) {
    // A separator goes before each digit whose remaining digit count is a multiple of three:
    // "1234567" becomes "1,234,567".
    if (i > 0 && (Integer.size() - i) % 3 == 0) text += Separator;
    text += Integer[i];
  }
  return text;
}

}  // namespace

std::string FormatQuotient(int64_t Value, int64_t Divisor, TNumberPattern Pattern,
                           const TFormatSettings& Settings) {
  const TRounded r = Divisor == 1
                         ? RoundExact(Value)
                         : RoundQuotient(static_cast<double>(Value) / static_cast<double>(Divisor));

  std::string integer = r.Integer;
  std::string fraction = r.Fraction;
  if (Pattern == TNumberPattern::Grouped) {
    integer = Group(integer, Settings.ThousandSeparator);
  } else {
    // 0.50 becomes ".5", and zero becomes the empty text.
    if (integer == "0") integer.clear();
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  // The test uses the rounded value, so -0.001 and -0.0 show no minus sign.
  const bool isZero = r.Integer == "0" && r.Fraction == "00";

  std::string text;
  if (r.Negative && !isZero) text += '-';
  text += integer;
  if (!fraction.empty()) {
    text += Settings.DecimalSeparator;
    text += fraction;
  }
  return text;
}

}  // namespace qvlib
