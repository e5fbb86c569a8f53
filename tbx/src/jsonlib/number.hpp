// Number texts: Int128 digits, and the shortest round-trip digits of a double in the two layouts
// the program writes them in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tbx::jsonlib {

// The decimal text of an Int128, written at the end of `buf`; the view is into `buf`.
inline constexpr std::size_t kInt128TextMax = 40;
inline std::string_view int128_text(char (&buf)[kInt128TextMax], __int128 v) {
  unsigned __int128 u = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  char* const end = buf + kInt128TextMax;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  return {p, static_cast<std::size_t>(end - p)};
}

// The shortest digit string d (count digits, no leading or trailing zeros) such that
// 0.d × 10^point reads back as the same finite, non-zero double.
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int point = 0;  // position of the decimal point relative to the first digit
  bool negative = false;
};
ShortestDigits shortest_digits(double f);

// The JSON layout: 1.0, 100.0, 12.34, 0.001234, 1e16, 1e-7, 5e-324, -0.0 (finite values only).
// Writes into `buf` (at least 32 bytes) and returns the length.
std::size_t format_json_float(char* buf, double f);
// Plain decimal text, never in exponent notation: 1, 0.1, 100000000000000000000, -0
// (finite values only). Writes into `buf` (at least kPlainFloatMax bytes); returns the length.
inline constexpr std::size_t kPlainFloatMax = 352;
std::size_t format_plain_float(char* buf, double f);
inline void append_plain_float(std::string& out, double f) {
  char buf[kPlainFloatMax];
  out.append(buf, format_plain_float(buf, f));
}

}  // namespace tbx::jsonlib
