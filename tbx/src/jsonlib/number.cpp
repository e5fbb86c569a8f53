#include "jsonlib/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tbx::jsonlib {

ShortestDigits shortest_digits(double f) {
  // std::to_chars in scientific form gives the shortest round-trip digits: "-1.2345e+20".
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  ShortestDigits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  int exp = 0;
  bool exp_neg = false;
  ++p;  // 'e'
  if (*p == '-' || *p == '+') exp_neg = *p++ == '-';
  for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
  d.point = (exp_neg ? -exp : exp) + 1;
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
