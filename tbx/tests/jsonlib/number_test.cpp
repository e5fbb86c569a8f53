#include "jsonlib/number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tbx::jsonlib {
namespace {

// The digits and point of the shortest round-trip text std::to_chars gives, as the reference.
std::string reference(double f) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string digits;
  const char* p = buf;
  if (*p == '-') ++p;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  const int exp = std::stoi(std::string(p + 1, static_cast<const char*>(r.ptr)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return (std::signbit(f) ? "-" : "") + digits + "@" + std::to_string(exp + 1);
}

std::string ours(double f) {
  ShortestDigits d = shortest_digits(f);
  return (d.negative ? "-" : "") + std::string(d.digits, d.count) + "@" + std::to_string(d.point);
}

TEST(ShortestDigits, AgreesWithToCharsOnEdgeValues) {
  const double cases[] = {1.0, -1.0, 0.1, 0.3, 1e16, 1e-7, 123456789.125, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, 9007199254740993.0, 0.47571960, 4554.52, 1e23, 8.41e21,
                          5.0e-324 * 3, 100.0, 1e300, 2.0 / 3.0};
  for (double f : cases) EXPECT_EQ(ours(f), reference(f)) << f;
}

TEST(ShortestDigits, AgreesWithToCharsOnRandomDoubles) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    // Random bit patterns cover every exponent; short decimals cover the texts files hold.
    double f = std::bit_cast<double>(rng());
    if (!std::isfinite(f) || f == 0) continue;
    ASSERT_EQ(ours(f), reference(f)) << std::hexfloat << f;
    const double dec = static_cast<double>(static_cast<std::int64_t>(rng() % 100000000)) /
                       std::pow(10.0, static_cast<int>(rng() % 12));
    if (dec != 0) {
      ASSERT_EQ(ours(dec), reference(dec)) << dec;
    }
  }
}

TEST(ShortestDigits, AgreesWithToCharsAroundShortDecimalsAndPowersOfTen) {
  // Short decimals take a path of their own; these are the doubles nearest to decimals of 1 to
  // 17 digits at every scale that path takes and past it, and the doubles next to them, where a
  // longer or a different decimal reads back too. Powers of ten and their neighbours are where a
  // shorter decimal sits just across a decade.
  std::vector<double> cases;
  for (int e = -30; e <= 30; ++e) {
    const double p = std::stod("1e" + std::to_string(e));
    cases.push_back(p);
    double up = p, down = p;
    for (int i = 0; i < 3; ++i) {
      up = std::nextafter(up, INFINITY);
      down = std::nextafter(down, 0.0);
      cases.push_back(up);
      cases.push_back(down);
    }
  }
  // 15 digits whose double is nearer to another 16-digit decimal than to them padded with a zero.
  for (double f : {0.94993320777272, 9927.75159838974, 9.72316779551687e-05}) cases.push_back(f);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    const std::uint64_t m = rng() % ([&] {
                              std::uint64_t p = 1;
                              for (int d = 0; d < digits; ++d) p *= 10;
                              return p;
                            }());
    const std::string text = std::to_string(m) + "e" + std::to_string(static_cast<int>(rng() % 50) - 32);
    double f = 0;
    std::from_chars(text.data(), text.data() + text.size(), f);
    if (f == 0 || !std::isfinite(f)) continue;
    cases.push_back(f);
    cases.push_back(std::nextafter(f, INFINITY));
    cases.push_back(std::nextafter(f, 0.0));
  }
  for (double f : cases) ASSERT_EQ(ours(f), reference(f)) << std::hexfloat << f;
}

// The two layouts composed plainly from the reference digits, to check the buffer-copying ones.
struct Layouts {
  std::string plain;
  std::string json;
};
Layouts reference_layouts(double f) {
  const std::string r = reference(f);
  const bool negative = r[0] == '-';
  const std::size_t at = r.find('@');
  const std::string digits = r.substr(negative ? 1 : 0, at - (negative ? 1 : 0));
  const int n = static_cast<int>(digits.size());
  const int p = std::stoi(r.substr(at + 1));
  const std::string sign = negative ? "-" : "";
  Layouts l;
  if (p >= n) {
    l.plain = digits + std::string(p - n, '0');
  } else if (p > 0) {
    l.plain = digits.substr(0, p) + "." + digits.substr(p);
  } else {
    l.plain = "0." + std::string(-p, '0') + digits;
  }
  if (p >= n && p <= 16) {
    l.json = l.plain + ".0";
  } else if ((p > 0 && p <= 16) || (-5 < p && p <= 0)) {
    l.json = l.plain;
  } else {
    l.json = digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + "e" + std::to_string(p - 1);
  }
  l.plain = sign + l.plain;
  l.json = sign + l.json;
  return l;
}

void expect_layouts(double f) {
  const Layouts want = reference_layouts(f);
  char buf[kPlainFloatMax];
  ASSERT_EQ(std::string(buf, format_plain_float(buf, f)), want.plain) << std::hexfloat << f;
  char json[kJsonFloatMax];
  ASSERT_EQ(std::string(json, format_json_float(json, f)), want.json) << std::hexfloat << f;
  // Each text reads back as the same double.
  double back = 0;
  std::from_chars(json, json + format_json_float(json, f), back);
  ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(f)) << json;
}

TEST(FloatLayouts, AgreeWithReferenceAtLayoutBoundaries) {
  // 16 and 17 digits either side of the point, the JSON layout's switch points (point 16/17 and
  // -4/-5), the extremes of the exponent.
  const double cases[] = {1234567890123456.7, 123456789012345.67, 0.12345678901234567, 1.2345678901234567,
                          9007199254740993.0, 1e15, 1e16, 1e17, 1234567890123456e1, 0.0001, 0.00001,
                          0.00012345678901234567, 0.000012345678901234567, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, 1e308, 1e-300, 4554.52, 0.47571960, 123.0, 10.0, 9.5};
  for (double f : cases) {
    ASSERT_NO_FATAL_FAILURE(expect_layouts(f));
    ASSERT_NO_FATAL_FAILURE(expect_layouts(-f));
  }
}

TEST(FloatLayouts, AgreeWithReferenceOnRandomDoubles) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 100000; ++i) {
    const double bits = std::bit_cast<double>(rng());
    if (std::isfinite(bits) && bits != 0) {
      ASSERT_NO_FATAL_FAILURE(expect_layouts(bits));
    }
    // Short decimals of every magnitude around the plain/exponent switch points.
    const double dec = static_cast<double>(static_cast<std::int64_t>(rng() % 1000000000)) *
                       std::pow(10.0, static_cast<int>(rng() % 44) - 26);
    if (dec != 0) {
      ASSERT_NO_FATAL_FAILURE(expect_layouts(dec));
    }
  }
}

TEST(IntegerText, AgreesWithToChars) {
  std::vector<std::int64_t> cases = {0, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t p = 1;; p *= 10) {
    for (std::int64_t v : {p - 1, p, p + 1}) {
      cases.push_back(v);
      cases.push_back(-v);
    }
    if (p == 1000000000000000000) break;
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100000; ++i) cases.push_back(static_cast<std::int64_t>(rng() >> (rng() % 64)));
  // Eight digits are made in lanes at once: every value of up to four digits (one lane), then
  // sweeps of eight, and of sixteen where two such words are joined.
  for (std::int64_t v = 0; v < 10000; ++v) cases.push_back(v);
  for (std::int64_t v = 0; v < 100000000; v += 99991) cases.push_back(v);
  for (std::int64_t v = 99999999; v < 10000000000000000; v += 9999999999999 + 13) cases.push_back(v);
  for (std::int64_t v : cases) {
    char want[24];
    char got[kIntTextMax];
    const auto r = std::to_chars(want, want + sizeof want, v);
    ASSERT_EQ(std::string(got, put_int(got, v)), std::string(want, r.ptr)) << v;
    const auto u = static_cast<std::uint64_t>(v);
    const auto ru = std::to_chars(want, want + sizeof want, u);
    ASSERT_EQ(std::string(got, put_uint(got, u)), std::string(want, ru.ptr)) << u;
  }
  char got[kIntTextMax];
  EXPECT_EQ(std::string(got, put_uint(got, std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(FloatLayouts, PlainAndJson) {
  struct Case {
    double f;
    const char* plain;
    const char* json;
  };
  const Case cases[] = {
      {1.0, "1", "1.0"},          {0.1, "0.1", "0.1"},       {1e20, "100000000000000000000", "1e20"},
      {12.34, "12.34", "12.34"},  {0.001234, "0.001234", "0.001234"}, {1e-7, "0.0000001", "1e-7"},
      {1e16, "10000000000000000", "1e16"}, {-0.0, "-0", "-0.0"}, {-2.5, "-2.5", "-2.5"},
  };
  for (const Case& c : cases) {
    char buf[kPlainFloatMax];
    EXPECT_EQ(std::string(buf, format_plain_float(buf, c.f)), c.plain);
    EXPECT_EQ(std::string(buf, format_json_float(buf, c.f)), c.json);
  }
}

}  // namespace
}  // namespace tbx::jsonlib
