#include "jsonlib/number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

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
