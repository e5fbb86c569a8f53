#include "jsonlib/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace tbx::jsonlib {

ShortestDigits shortest_digits(double f) {
  // Dragonbox (through fmt) gives the shortest significand that reads back as f, the one
  // closest to f when several are as short: f = significand × 10^exponent.
  const auto dec = fmt::detail::dragonbox::to_decimal(f < 0 ? -f : f);
  std::uint64_t sig = dec.significand;
  int exp = dec.exponent;
  while (sig != 0 && sig % 10 == 0) {
    sig /= 10;
    ++exp;
  }
  ShortestDigits d;
  d.negative = std::signbit(f);
  const auto r = std::to_chars(d.digits, d.digits + sizeof d.digits, sig);
  d.count = static_cast<int>(r.ptr - d.digits);
  d.point = d.count + exp;
  return d;
}

namespace {

char* put_int(char* out, int v) {
  if (v < 0) {
    *out++ = '-';
    v = -v;
  }
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *out++ = tmp[--n];
  return out;
}

}  // namespace

std::size_t format_json_float(char* buf, double f) {
  char* out = buf;
  if (f == 0) {
    const char* z = std::signbit(f) ? "-0.0" : "0.0";
    std::size_t n = std::strlen(z);
    std::memcpy(buf, z, n);
    return n;
  }
  ShortestDigits d = shortest_digits(f);
  if (d.negative) *out++ = '-';
  const int n = d.count;
  const int p = d.point;
  const int k = p - n;
  if (k >= 0 && p <= 16) {
    std::memcpy(out, d.digits, n);
    out += n;
    std::memset(out, '0', k);
    out += k;
    *out++ = '.';
    *out++ = '0';
  } else if (0 < p && p <= 16) {
    std::memcpy(out, d.digits, p);
    out += p;
    *out++ = '.';
    std::memcpy(out, d.digits + p, n - p);
    out += n - p;
  } else if (-5 < p && p <= 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', -p);
    out += -p;
    std::memcpy(out, d.digits, n);
    out += n;
  } else {
    *out++ = d.digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, d.digits + 1, n - 1);
      out += n - 1;
    }
    *out++ = 'e';
    out = put_int(out, p - 1);
  }
  return static_cast<std::size_t>(out - buf);
}

std::size_t format_plain_float(char* buf, double f) {
  char* out = buf;
  if (f == 0) {
    if (std::signbit(f)) *out++ = '-';
    *out++ = '0';
    return static_cast<std::size_t>(out - buf);
  }
  ShortestDigits d = shortest_digits(f);
  if (d.negative) *out++ = '-';
  const int n = d.count;
  const int p = d.point;
  if (p >= n) {
    std::memcpy(out, d.digits, n);
    out += n;
    std::memset(out, '0', p - n);
    out += p - n;
  } else if (p > 0) {
    std::memcpy(out, d.digits, p);
    out += p;
    *out++ = '.';
    std::memcpy(out, d.digits + p, n - p);
    out += n - p;
  } else {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', -p);
    out += -p;
    std::memcpy(out, d.digits, n);
    out += n;
  }
  return static_cast<std::size_t>(out - buf);
}

}  // namespace tbx::jsonlib
