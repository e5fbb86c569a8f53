// The schema pass's shortcut for the two shapes that make up most numeric columns, told apart
// in one 16-byte step for a short cell: up to 18 digits after an optional '-' (an Int
// that cannot overflow), and digits, a point and digits short enough that the value is finite
// (a Float). Null for any other cell, which needs the full inference.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reader/datatype.hpp"
#include "util/page_load.hpp"

namespace tbx::csv {

namespace cell_kind_detail {

// The byte loop, for long cells and those at the end of a page.
inline tbx::reader::TypeKind long_kind(std::string_view cell) {
  using tbx::reader::TypeKind;
  if (cell.size() > 32) return TypeKind::Null;
  std::size_t i = cell[0] == '-' ? 1 : 0;
  const std::size_t int_start = i;
  auto digit = [&](std::size_t k) { return static_cast<unsigned char>(cell[k] - '0') < 10; };
  while (i < cell.size() && digit(i)) ++i;
  const std::size_t int_digits = i - int_start;
  if (int_digits == 0) return TypeKind::Null;
  if (i == cell.size()) return int_digits <= 18 ? TypeKind::Int : TypeKind::Null;
  if (cell[i] != '.') return TypeKind::Null;
  const std::size_t frac_start = ++i;
  while (i < cell.size() && digit(i)) ++i;
  return i == cell.size() && i > frac_start ? TypeKind::Float : TypeKind::Null;
}

#if defined(__SSE2__)
// For a non-empty cell of at most 16 bytes that one 16-byte load may read: bit i set when
// cell[i] is not a digit, a leading '-' (`sign`) left out.
[[gnu::always_inline]] inline unsigned non_digits(std::string_view cell, unsigned sign) {
  const __m128i v = _mm_sub_epi8(util::load_in_page<__m128i>(cell.data()), _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v);
  return ~static_cast<unsigned>(_mm_movemask_epi8(digit)) & ((1u << cell.size()) - 1) & ~sign;
}
#endif

}  // namespace cell_kind_detail

namespace cell_kind_detail {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool long_int_printed_as(std::string_view text) {
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t n = text.size() - sign;
  if (n - 1 >= 18) return false;
  if (text[sign] == '0') return n == 1 && sign == 0;
  for (std::size_t i = sign; i < text.size(); ++i)
    if (!is_digit(text[i])) return false;
  return true;
}

inline bool long_float_printed_as(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t start = n != 0 && text[0] == '-' ? 1 : 0;
  std::size_t i = start;
  while (i < n && is_digit(text[i])) ++i;
  const std::size_t whole = i - start;
  if (whole == 0) return false;
  std::size_t fraction = 0;
  if (i < n) {
    if (text[i] != '.') return false;
    const std::size_t from = ++i;
    while (i < n && is_digit(text[i])) ++i;
    fraction = i - from;
    if (i != n || fraction == 0 || text[n - 1] == '0') return false;
  }
  if (whole + fraction > 15) return false;
  return text[start] != '0' || (whole == 1 && fraction != 0);
}

}  // namespace cell_kind_detail

// Whether the text form the writers give a number is the very text it was read from, for a
// cell that reads as an Int (`as_float` false) or a Float. An Int: an optional '-' and 1 to 18
// digits, the first not a 0 unless it is "0" alone. A Float: [-]digits[.digits], at most 15
// digits in all, the first not a 0 unless a point follows it, and the last after a point not a
// 0: such a text is the shortest form of the double it reads as (no other decimal of at most 15
// digits reads as the same double), laid out as the writers lay out that form.
[[gnu::always_inline]] inline bool printed_as_read(std::string_view cell, bool as_float) {
  namespace d = cell_kind_detail;
#if defined(__SSE2__)
  const std::size_t n = cell.size();
  if (n != 0 && n <= 16 && util::load_fits_page<__m128i>(cell.data())) {
    const std::size_t sign = cell[0] == '-' ? 1 : 0;
    const unsigned others = d::non_digits(cell, static_cast<unsigned>(sign));
    if (others == 0) {
      if (n == sign) return false;
      if (cell[sign] == '0') return !as_float && n == 1;
      return n - sign <= (as_float ? 15u : 18u);
    }
    if (!as_float || (others & (others - 1)) != 0) return false;
    const auto point = static_cast<std::size_t>(std::countr_zero(others));
    return cell[point] == '.' && point > sign && point + 1 < n && cell[n - 1] != '0' &&
           (cell[sign] != '0' || point == sign + 1) && n - sign - 1 <= 15;
  }
#endif
  return as_float ? d::long_float_printed_as(cell) : d::long_int_printed_as(cell);
}

// For a cell [-]digits.digits (`shaped`: known to be one) whose last digits after the point are
// zeros: the length of the text without them (and without the point when only zeros follow it)
// when that text is printed as read as a Float, which it is then the text form of, the number
// being the same; else 0.
inline std::size_t float_without_trailing_zeros(std::string_view cell, bool shaped = false) {
  namespace d = cell_kind_detail;
  std::size_t n = cell.size();
  if (n < 3 || cell[n - 1] != '0') return 0;
  if (!shaped) {
    const std::size_t sign = cell[0] == '-' ? 1 : 0;
    std::size_t point = sign;
    while (point < n && d::is_digit(cell[point])) ++point;
    if (point == sign || point + 1 >= n || cell[point] != '.') return 0;
    for (std::size_t i = point + 1; i < n; ++i)
      if (!d::is_digit(cell[i])) return 0;
  }
  while (cell[n - 1] == '0') --n;
  if (cell[n - 1] == '.') --n;  // only zeros after the point
  return printed_as_read(cell.substr(0, n), true) ? n : 0;
}

// printed_as_read(cell, false) && printed_as_read(cell, true), for a cell of an Int column:
// digits after an optional '-', at most 15 and the first not a 0.
[[gnu::always_inline]] inline bool printed_as_int_and_float(std::string_view cell) {
  namespace d = cell_kind_detail;
#if defined(__SSE2__)
  const std::size_t n = cell.size();
  if (n != 0 && n <= 16 && util::load_fits_page<__m128i>(cell.data())) {
    const std::size_t sign = cell[0] == '-' ? 1 : 0;
    return d::non_digits(cell, static_cast<unsigned>(sign)) == 0 && n > sign && cell[sign] != '0' && n - sign <= 15;
  }
#endif
  return d::long_int_printed_as(cell) && d::long_float_printed_as(cell);
}

// quick_kind, and with it whether the writers print the cell's value as the cell's text when its
// column turns out to be of that kind or a wider one (an Int: as an Int and as a Float; a Float:
// as a Float), from the same look at its bytes.
[[gnu::always_inline]] inline tbx::reader::TypeKind quick_kind(std::string_view cell, bool& as_read) {
  using tbx::reader::TypeKind;
  namespace d = cell_kind_detail;
#if defined(__SSE2__)
  const std::size_t n = cell.size();
  if (n <= 16 && util::load_fits_page<__m128i>(cell.data())) {
    // One test each for the sign, the single point and the digits on both sides of it, with no
    // loop whose end depends on the cell's length.
    const unsigned sign = cell[0] == '-' ? 1u : 0u;
    const unsigned others = d::non_digits(cell, sign);
    if (n == sign) return TypeKind::Null;
    // At most 15 digits, the first not a 0 unless a point follows it.
    const std::size_t digits = n - sign - (others != 0 ? 1 : 0);
    if (others == 0) {
      as_read = digits <= 15 && cell[sign] != '0';
      return TypeKind::Int;
    }
    if ((others & (others - 1)) != 0) return TypeKind::Null;
    const auto point = static_cast<std::size_t>(std::countr_zero(others));
    if (cell[point] != '.' || point <= sign || point + 1 >= n) return TypeKind::Null;
    as_read = digits <= 15 && cell[n - 1] != '0' && (cell[sign] != '0' || point == sign + 1);
    return TypeKind::Float;
  }
#endif
  const TypeKind kind = d::long_kind(cell);
  as_read = kind == TypeKind::Int ? printed_as_int_and_float(cell) : d::long_float_printed_as(cell);
  return kind;
}

// Int, Float or Null (not known) for a non-empty cell, as above.
[[gnu::always_inline]] inline tbx::reader::TypeKind quick_kind(std::string_view cell) {
  bool as_read;  // not needed: its computation is dropped once inlined
  return quick_kind(cell, as_read);
}

}  // namespace tbx::csv
