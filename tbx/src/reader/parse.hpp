// Text cells to typed values: numbers, booleans, and the first-match cell reading used when
// types are inferred from text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "jsonlib/number.hpp"
#include "reader/value.hpp"
#include "util/page_load.hpp"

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

namespace short_integer_detail {

constexpr std::uint64_t kZeros = 0x3030303030303030;  // eight '0'

// The eight bytes of x, first in the lowest, with only their first n (1 to 8) kept, on top of
// 8 - n '0' bytes: digits right-aligned in eight, where leading zeros change nothing.
inline std::uint64_t right_aligned(std::uint64_t x, std::size_t n) {
  const unsigned pad = static_cast<unsigned>(8 - n) * 8;
  return (x << pad) | (kZeros & ((std::uint64_t{1} << pad) - 1));
}

// Whether all eight bytes of x are ASCII digits: a byte above '9' sets its top bit in the sum, one
// below '0' in the difference (and only such bytes carry or borrow into their neighbours).
inline bool eight_digits(std::uint64_t x) {
  return (((x + 0x4646464646464646) | (x - kZeros)) & 0x8080808080808080) == 0;
}
// The value of eight ASCII digits, the first in the lowest byte: pairs, then fours, then all.
inline std::uint64_t eight_digits_value(std::uint64_t x) {
  x -= kZeros;
  x = x * 10 + (x >> 8);
  x = (((x & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
       (((x >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
      32;
  return x & 0xFFFFFFFF;
}

}  // namespace short_integer_detail

// An optional sign and 1 to 18 digits (which cannot overflow), when the thousands byte is not
// a digit. Up to sixteen digits are read as one or two words, with no loop whose end depends on
// the cell's length; a short cell at the end of a page, or a longer one, a byte at a time.
[[gnu::always_inline]] inline bool parse_short_integer(std::string_view text, std::int64_t& out) {
  namespace d = short_integer_detail;
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  const std::size_t sign = negative || text[0] == '+' ? 1 : 0;
  const char* p = text.data() + sign;
  const std::size_t n = text.size() - sign;
  if (n - 1 >= 18) return false;  // also no digit at all
  std::uint64_t acc = 0;
  if (n <= 8 && util::load_fits_page<std::uint64_t>(p)) {
    const std::uint64_t x = d::right_aligned(util::load_in_page<std::uint64_t>(p), n);
    if (!d::eight_digits(x)) return false;
    acc = d::eight_digits_value(x);
  } else if (n > 8 && n <= 16) {
    // The first n - 8 digits and the last eight: two loads inside the text.
    std::uint64_t first, last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + n - 8, sizeof last);
    const std::uint64_t head = d::right_aligned(first, n - 8);
    if (!d::eight_digits(head) || !d::eight_digits(last)) return false;
    acc = d::eight_digits_value(head) * 100000000 + d::eight_digits_value(last);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned digit = static_cast<unsigned char>(p[i] - '0');
      if (digit > 9) return false;
      acc = acc * 10 + digit;
    }
  }
  out = negative ? -static_cast<std::int64_t>(acc) : static_cast<std::int64_t>(acc);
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
