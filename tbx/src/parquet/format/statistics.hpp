// Min and max of a column's values in the order each physical type sorts by (TypeDefinedOrder):
// signed integers, floats without NaN, unsigned bytes for byte arrays, signed big-endian for the
// fixed-length decimals, false before true. Values are kept and compared in their PLAIN form
// (without the length prefix of byte arrays), the form the statistics store them in.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "parquet/format/metadata.hpp"

namespace tbx::parquet::format {

// Statistics longer than this are left out of page headers and the footer, as the standard
// writers do; the column index keeps truncated values instead.
inline constexpr std::size_t kMaxStatisticsBytes = 4096;
inline constexpr std::size_t kColumnIndexTruncate = 64;

// <0, 0 or >0 as a sorts before, with or after b (both PLAIN values of `type`, neither a NaN).
int compare_plain(PhysicalType type, std::string_view a, std::string_view b);

// Whether the legacy min/max fields, which readers compare as signed values, hold the same
// order as the type's own: so for the numeric and boolean types, not for byte arrays.
bool legacy_order_matches(PhysicalType type);

// A lower bound of `v` at most `limit` bytes long: its prefix (for UTF-8 text cut where a
// character starts).
std::string truncate_min(std::string_view v, std::size_t limit, bool utf8);
// An upper bound of `v` at most `limit` bytes long where one exists: a prefix whose last byte is
// raised (for UTF-8 text the last ASCII character, so that it stays UTF-8). When no prefix can
// be raised (all 0xFF), `v` itself.
std::string truncate_max(std::string_view v, std::size_t limit, bool utf8);

// Running min/max of one column's values.
class MinMax {
 public:
  explicit MinMax(PhysicalType type) : type_(type) {}

  void add_bool(bool v) {
    const std::int64_t x = v;
    add_int(x);
  }
  void add_int(std::int64_t v) {
    if (!has_ || v < imin_) imin_ = v;
    if (!has_ || v > imax_) imax_ = v;
    has_ = true;
  }
  void add_double(double v) {
    if (v != v) return;  // NaN has no place in the order
    // A zero bound is written as -0.0 (min) or +0.0 (max), whichever zero was seen.
    if (!has_ || v < dmin_) dmin_ = v;
    if (!has_ || v > dmax_) dmax_ = v;
    has_ = true;
  }
  // Byte arrays and fixed-length byte arrays.
  void add_bytes(std::string_view v) {
    if (!has_) {
      set_min(v);
      set_max(v);
      has_ = true;
      return;
    }
    if (type_ == PhysicalType::ByteArray) {
      // Most values lie between the bounds by their first eight bytes alone.
      const std::uint64_t p = prefix(v);
      if (p > pmin_ && p < pmax_) return;
    }
    if (compare_plain(type_, v, bmin_) < 0) set_min(v);
    else if (compare_plain(type_, v, bmax_) > 0) set_max(v);
  }
  void merge(const MinMax& o);
  void clear() { has_ = false; }

  bool has_value() const { return has_; }
  PhysicalType type() const { return type_; }
  // PLAIN forms; only when has_value().
  std::string min_plain() const;
  std::string max_plain() const;

 private:
  // The first eight bytes as a big-endian number, zeros past the end: of two byte arrays the one
  // with the smaller prefix sorts first.
  static std::uint64_t prefix(std::string_view v) {
    std::uint64_t x = 0;
    if (v.size() >= 8) {
      std::memcpy(&x, v.data(), 8);
    } else {
      for (std::size_t i = 0; i < v.size(); ++i) x |= static_cast<std::uint64_t>(static_cast<unsigned char>(v[i])) << (8 * i);
    }
    return __builtin_bswap64(x);
  }
  void set_min(std::string_view v) {
    bmin_.assign(v);
    pmin_ = prefix(v);
  }
  void set_max(std::string_view v) {
    bmax_.assign(v);
    pmax_ = prefix(v);
  }

  PhysicalType type_;
  bool has_ = false;
  std::int64_t imin_ = 0, imax_ = 0;
  double dmin_ = 0, dmax_ = 0;
  std::string bmin_, bmax_;
  std::uint64_t pmin_ = 0, pmax_ = 0;  // the prefixes of bmin_ and bmax_
};

// The Statistics of a page or chunk: null count, and min/max where there are values that fit.
Statistics make_statistics(const MinMax& mm, std::int64_t null_count);

}  // namespace tbx::parquet::format
