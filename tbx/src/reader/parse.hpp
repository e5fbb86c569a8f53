// Text cells to typed values: numbers, booleans, and the first-match cell reading used when
// types are inferred from text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "jsonlib/number.hpp"
#include "reader/value.hpp"

namespace tbx::reader {

// How a text cell is converted to its column's type.
struct ParseOptions {
  bool empty_is_null = true;      // an empty text is Null whatever the target type
  char decimal_separator = '.';   // the decimal point of parse_float
  char thousands_separator = ','; // deleted wherever it stands before a number is parsed
};

// Why a number did not parse, and where (the byte index in the text after the thousands
// separators were deleted). The Error-returning parsers below turn it into the message; the
// status form lets the per-cell paths try a parse without building an Error.
enum class NumberError : std::uint8_t {
  None,
  Empty,          // 'the string to parse was empty'
  InvalidDigit,   // 'invalid digit found'
  Overflow,       // 'numeric overflow occurred'
  Underflow,      // 'numeric underflow occurred'
  EmptyMantissa,  // 'no significant digits found'
  EmptyExponent,  // 'exponent notation found without an exponent'
};

struct NumberStatus {
  NumberError error = NumberError::None;
  std::size_t index = 0;
  bool ok() const { return error == NumberError::None; }
};

// The shapes most number cells have, inline for the per-cell loops; false sends the cell to the
// full parser below, which gives the same value for every text these accept.
//
// An optional sign and 1 to 18 digits (which cannot overflow), when the thousands byte is not
// a digit.
inline bool parse_short_integer(std::string_view text, std::int64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (text.size() - i - 1 >= 18) return false;  // also no digit at all
  std::uint64_t acc = 0;
  for (; i < text.size(); ++i) {
    const unsigned d = static_cast<unsigned char>(text[i] - '0');
    if (d > 9) return false;
    acc = acc * 10 + d;
  }
  out = text[0] == '-' ? -static_cast<std::int64_t>(acc) : static_cast<std::int64_t>(acc);
  return true;
}

// Whether parse_short_float is the float parser's fast path for these separators: the point
// is '.', and the thousands byte is none the fast path reads as part of a number.
inline bool short_float_applies(char thousands, char decimal) {
  return decimal == '.' && !(thousands >= '0' && thousands <= '9') && thousands != '.' && thousands != '-' &&
         thousands != '+' && thousands != 'e' && thousands != 'E';
}

// [-]digits[.digits] (at least one digit, no exponent) whose digits, read as one integer m, are
// at most 2^53, with at most 19 of them: m and 10^k are then exact doubles, so the quotient
// m / 10^k is the correctly rounded value, the one from_chars gives. Only where
// short_float_applies.
//
// When the digits without their leading and trailing zeros number 1 to 15, that decimal is also
// the value's shortest round-trip form (no other decimal of at most 15 digits reads back as the
// same double), given in `shortest`; otherwise its significand is 0. Unchanged when false.
inline bool parse_short_float(std::string_view text, double& out, jsonlib::FloatDecimal& shortest) {
  const std::size_t n = text.size();
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t i = start;
  auto digit = [&](std::size_t k) { return static_cast<unsigned char>(text[k] - '0') < 10; };
  std::uint64_t m = 0;
  while (i < n && digit(i)) m = m * 10 + static_cast<unsigned>(text[i++] - '0');
  const std::size_t digits = i - start;
  std::size_t frac = 0;
  if (i < n && text[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < n && digit(i)) m = m * 10 + static_cast<unsigned>(text[i++] - '0');
    frac = i - frac_start;
  }
  // 19 digits cannot overflow the accumulator, so the bound below is checked on the true value.
  if (i != n || digits + frac == 0 || digits + frac > 19 || m > (std::uint64_t{1} << 53)) return false;
  const double v = static_cast<double>(m) / jsonlib::kExactPow10[frac];
  out = start == 1 ? -v : v;
  // Leading zeros are gone from m; trailing ones are dropped.
  shortest = {m, -static_cast<int>(frac)};
  while (shortest.significand % 10 == 0 && shortest.significand != 0) {
    shortest.significand /= 10;
    ++shortest.exponent;
  }
  if (shortest.significand >= jsonlib::kPow10[15]) shortest.significand = 0;
  return true;
}
inline bool parse_short_float(std::string_view text, double& out) {
  jsonlib::FloatDecimal unused;
  return parse_short_float(text, out, unused);
}

NumberStatus try_parse_integer(std::string_view text, char thousands, std::int64_t& out);
NumberStatus try_parse_float(std::string_view text, char thousands, char decimal, double& out);
// "true", "TRUE", "1" and "false", "FALSE", "0"; nothing else.
bool try_parse_bool(std::string_view text, bool& out);

// False when a non-empty text cannot be a number for parse_bytes (it cannot start one), so the
// per-cell paths skip the number parsers for most texts.
bool may_be_number(std::string_view text);

// The InputError of a failed number parse.
Error number_error(NumberStatus status);

// An optional sign and ASCII digits, in the signed 64-bit range; thousands bytes are deleted first.
Result<std::int64_t> parse_integer(std::string_view text, char thousands);
// Decimal or exponent notation with the given decimal byte, or NaN / inf / infinity in any case;
// correctly rounded, saturating to an infinity or zero outside the float range.
Result<double> parse_float(std::string_view text, char thousands, char decimal);
// CustomError "Invalid boolean value" for any text but the six accepted.
Result<bool> parse_bool(std::string_view text);

// One cell of text to a value, first match wins: Int, Float (both with "," as thousands and "."
// as decimal), Bool, a JSON array or object when the text starts with "[" or "{", String, and
// Null for the empty text. Never fails.
Value parse_bytes(std::string_view text);

}  // namespace tbx::reader
