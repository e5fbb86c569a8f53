#include "parquet/format/statistics.hpp"

#include <algorithm>

namespace tbx::parquet::format {

namespace {

template <class T>
T load(std::string_view v) {
  T x{};
  std::memcpy(&x, v.data(), std::min(sizeof(T), v.size()));
  return x;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_unsigned(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (const int c = n ? std::memcmp(a.data(), b.data(), n) : 0; c != 0) return c;
  return three_way(a.size(), b.size());
}

template <class T>
std::string plain_of(T v) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

}  // namespace

int compare_plain(PhysicalType type, std::string_view a, std::string_view b) {
  switch (type) {
    case PhysicalType::Boolean: return three_way(a.empty() ? 0 : a[0] & 1, b.empty() ? 0 : b[0] & 1);
    case PhysicalType::Int32: return three_way(load<std::int32_t>(a), load<std::int32_t>(b));
    case PhysicalType::Int64: return three_way(load<std::int64_t>(a), load<std::int64_t>(b));
    case PhysicalType::Float: return three_way(load<float>(a), load<float>(b));
    case PhysicalType::Double: return three_way(load<double>(a), load<double>(b));
    case PhysicalType::FixedLenByteArray: {
      // Big-endian two's complement of one width: the sign byte decides, then the rest unsigned.
      if (!a.empty() && !b.empty() && (a[0] & 0x80) != (b[0] & 0x80)) return (a[0] & 0x80) ? -1 : 1;
      return compare_unsigned(a, b);
    }
    case PhysicalType::ByteArray:
    case PhysicalType::Int96: return compare_unsigned(a, b);
  }
  return 0;
}

bool legacy_order_matches(PhysicalType type) {
  return type != PhysicalType::ByteArray && type != PhysicalType::FixedLenByteArray && type != PhysicalType::Int96;
}

std::string truncate_min(std::string_view v, std::size_t limit, bool utf8) {
  if (v.size() <= limit) return std::string(v);
  std::size_t n = limit;
  // Back to the start of a character.
  if (utf8)
    while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xc0) == 0x80) --n;
  return std::string(v.substr(0, n));
}

std::string truncate_max(std::string_view v, std::size_t limit, bool utf8) {
  if (v.size() <= limit) return std::string(v);
  std::string p = truncate_min(v, limit, utf8);
  while (!p.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(p.back());
    if (utf8 ? last < 0x7f : last < 0xff) {
      ++last;
      return p;
    }
    if (!utf8) {
      p.pop_back();
      continue;
    }
    // Drop the whole last character: raising a byte of a longer one could leave a byte
    // sequence that is not UTF-8.
    while (!p.empty() && (static_cast<unsigned char>(p.back()) & 0xc0) == 0x80) p.pop_back();
    if (!p.empty()) p.pop_back();
  }
  return std::string(v);
}

void MinMax::merge(const MinMax& o) {
  if (!o.has_) return;
  if (!has_) {
    *this = o;
    return;
  }
  switch (type_) {
    case PhysicalType::Double:
    case PhysicalType::Float:
      dmin_ = std::min(dmin_, o.dmin_);
      dmax_ = std::max(dmax_, o.dmax_);
      return;
    case PhysicalType::ByteArray:
    case PhysicalType::FixedLenByteArray:
    case PhysicalType::Int96:
      if (compare_plain(type_, o.bmin_, bmin_) < 0) set_min(o.bmin_);
      if (compare_plain(type_, o.bmax_, bmax_) > 0) set_max(o.bmax_);
      return;
    default:
      imin_ = std::min(imin_, o.imin_);
      imax_ = std::max(imax_, o.imax_);
      return;
  }
}

std::string MinMax::min_plain() const {
  switch (type_) {
    case PhysicalType::Boolean: return std::string(1, static_cast<char>(imin_));
    case PhysicalType::Int32: return plain_of(static_cast<std::int32_t>(imin_));
    case PhysicalType::Int64: return plain_of(imin_);
    case PhysicalType::Float: return plain_of(dmin_ == 0 ? -0.0f : static_cast<float>(dmin_));
    case PhysicalType::Double: return plain_of(dmin_ == 0 ? -0.0 : dmin_);
    default: return bmin_;
  }
}

std::string MinMax::max_plain() const {
  switch (type_) {
    case PhysicalType::Boolean: return std::string(1, static_cast<char>(imax_));
    case PhysicalType::Int32: return plain_of(static_cast<std::int32_t>(imax_));
    case PhysicalType::Int64: return plain_of(imax_);
    case PhysicalType::Float: return plain_of(dmax_ == 0 ? 0.0f : static_cast<float>(dmax_));
    case PhysicalType::Double: return plain_of(dmax_ == 0 ? 0.0 : dmax_);
    default: return bmax_;
  }
}

Statistics make_statistics(const MinMax& mm, std::int64_t null_count) {
  Statistics s;
  s.null_count = null_count;
  if (mm.has_value()) {
    std::string lo = mm.min_plain(), hi = mm.max_plain();
    if (lo.size() <= kMaxStatisticsBytes && hi.size() <= kMaxStatisticsBytes) {
      s.min_value = std::move(lo);
      s.max_value = std::move(hi);
      s.legacy = legacy_order_matches(mm.type());
    }
  }
  return s;
}

}  // namespace tbx::parquet::format
