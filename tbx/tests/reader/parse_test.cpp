#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>
#include <limits>
#include <string>

#include "reader/parse.hpp"

using namespace tbx::reader;

namespace {

std::string err(const tbx::Error& e) { return e.display(); }
const std::string kPrefix = "Input Error: number parse error: ";

}  // namespace

TEST(ParseInteger, ValuesAndMessages) {
  struct Case {
    const char* text;
    char thousands;
    std::int64_t value;
    const char* error;  // nullptr: success
  } cases[] = {
      {"42", ',', 42, nullptr},
      {"-0", ',', 0, nullptr},
      {"+7", ',', 7, nullptr},
      {"007", ',', 7, nullptr},
      {"1,000", ',', 1000, nullptr},
      {"1,2,3", ',', 123, nullptr},
      {",5", ',', 5, nullptr},
      {"1.000.000", '.', 1000000, nullptr},
      {"9223372036854775807", ',', INT64_MAX, nullptr},
      {"-9223372036854775808", ',', INT64_MIN, nullptr},
      {"0000000000000000000000000001", ',', 1, nullptr},
      {"", ',', 0, "'the string to parse was empty' at index 0"},
      {"-", ',', 0, "'the string to parse was empty' at index 1"},
      {",", ',', 0, "'the string to parse was empty' at index 0"},
      {"12a", ',', 0, "'invalid digit found' at index 2"},
      {"1,2x", ',', 0, "'invalid digit found' at index 2"},  // index counts after deletion
      {" 5", ',', 0, "'invalid digit found' at index 0"},
      {"1.5", ',', 0, "'invalid digit found' at index 1"},
      {"1e3", ',', 0, "'invalid digit found' at index 1"},
      {"--1", ',', 0, "'invalid digit found' at index 1"},
      {"9223372036854775808", ',', 0, "'numeric overflow occurred' at index 18"},
      {"-9223372036854775809", ',', 0, "'numeric underflow occurred' at index 19"},
      {"12345678901234567890", ',', 0, "'numeric overflow occurred' at index 19"},
  };
  for (const auto& c : cases) {
    auto r = parse_integer(c.text, c.thousands);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << err(r.error());
      EXPECT_EQ(*r, c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), tbx::error::ErrorKind::InputError);
      EXPECT_EQ(err(r.error()), kPrefix + c.error) << c.text;
    }
  }
}

TEST(ParseFloat, ValuesAndMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    char thousands, decimal;
    double value;
    const char* error;
  } cases[] = {
      {"1.5", ',', '.', 1.5, nullptr},
      {"1.", ',', '.', 1.0, nullptr},
      {".5", ',', '.', 0.5, nullptr},
      {"-.5", ',', '.', -0.5, nullptr},
      {"+2.25", ',', '.', 2.25, nullptr},
      {"1,234.5", ',', '.', 1234.5, nullptr},
      {"1,5", ',', '.', 15.0, nullptr},
      {"1e3", ',', '.', 1000.0, nullptr},
      {"1E-2", ',', '.', 0.01, nullptr},
      {"2.5e+2", ',', '.', 250.0, nullptr},
      {"0.1", ',', '.', 0.1, nullptr},
      {"12345678901234567890", ',', '.', 12345678901234567890.0, nullptr},
      // European: "." groups thousands, "," is the decimal point.
      {"1.234,5", '.', ',', 1234.5, nullptr},
      {"0,25", '.', ',', 0.25, nullptr},
      {"3", '.', ',', 3.0, nullptr},
      {"inf", ',', '.', inf, nullptr},
      {"-Infinity", ',', '.', -inf, nullptr},
      {"+INF", ',', '.', inf, nullptr},
      {"1e400", ',', '.', inf, nullptr},
      {"-1e400", ',', '.', -inf, nullptr},
      {"1e-400", ',', '.', 0.0, nullptr},
      {"0.0000000001e-320", ',', '.', 0.0, nullptr},
      {"", ',', '.', 0, "'the string to parse was empty' at index 0"},
      {"+", ',', '.', 0, "'the string to parse was empty' at index 1"},
      {".", ',', '.', 0, "'no significant digits found' at index 0"},
      {"-.e5", ',', '.', 0, "'no significant digits found' at index 1"},
      {"abc", ',', '.', 0, "'no significant digits found' at index 0"},
      {"1e", ',', '.', 0, "'exponent notation found without an exponent' at index 2"},
      {"1e+", ',', '.', 0, "'exponent notation found without an exponent' at index 3"},
      {"1.5x", ',', '.', 0, "'invalid digit found' at index 3"},
      {"1.5 ", ',', '.', 0, "'invalid digit found' at index 3"},
      {"1.2.3", ',', '.', 0, "'invalid digit found' at index 3"},
      {"1.5", '.', ',', 15.0, nullptr},  // "." deleted as thousands
      {"1,5.0", ' ', ',', 0, "'invalid digit found' at index 3"},
      {"nanx", ',', '.', 0, "'no significant digits found' at index 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_float(c.text, c.thousands, c.decimal);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << err(r.error());
      EXPECT_EQ(*r, c.value) << c.text;
      if (c.value == 0.0) {
        EXPECT_EQ(std::signbit(*r), std::signbit(c.value)) << c.text;
      }
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(err(r.error()), kPrefix + c.error) << c.text;
    }
  }
  for (const char* text : {"NaN", "nan", "-nan", "NAN"}) {
    auto r = parse_float(text, ',', '.');
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(std::isnan(*r)) << text;
  }
  EXPECT_EQ(*parse_float("-1e-400", ',', '.'), 0.0);
  EXPECT_TRUE(std::signbit(*parse_float("-1e-400", ',', '.')));
}

TEST(ParseFloat, CorrectlyRounded) {
  // Halfway and near-halfway cases that a naive digit loop gets wrong.
  EXPECT_EQ(*parse_float("9007199254740993", ',', '.'), 9007199254740992.0);
  EXPECT_EQ(*parse_float("2.2250738585072011e-308", ',', '.'), 2.2250738585072011e-308);
  EXPECT_EQ(*parse_float("4.9406564584124654e-324", ',', '.'), 4.9406564584124654e-324);
  EXPECT_EQ(*parse_float("1.7976931348623157e308", ',', '.'), 1.7976931348623157e308);
}

TEST(ParseFloat, ShortDecimalsAgreeWithFromChars) {
  // Plain decimals around the exact-quotient bound (2^53, 22 fraction digits) and random ones:
  // every value equals the correctly rounded one from_chars gives.
  std::vector<std::string> texts = {"9007199254740992", "9007199254740993", "900719925474099.3",
                                    "0.9007199254740993", "1.", ".5", "-0.0", "0.0000000000000000000001",
                                    "0.00000000000000000000001", "123456789012345678.9", "-4554.52"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(rng() % 100000000000ull);
    digits.insert(rng() % (digits.size() + 1), ".");
    texts.push_back(((rng() & 1) ? "-" : "") + digits);
  }
  for (const std::string& t : texts) {
    double expected = 0;
    const char* b = t.data();
    auto [ptr, ec] = std::from_chars(b, b + t.size(), expected);
    ASSERT_EQ(ec, std::errc()) << t;
    auto r = parse_float(t, ',', '.');
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(*r, expected) << t;
    EXPECT_EQ(std::signbit(*r), std::signbit(expected)) << t;
  }
}

// The inline shortcuts of the per-cell loops, against from_chars on texts of the bytes numbers
// are made of: whatever they accept must be read whole, to the same value.
TEST(ParseShort, AcceptedTextsAgreeWithFromChars) {
  std::mt19937 rng(3);
  const char alphabet[] = "0123456789012345678901234567890123456789-+.e ";
  for (int round = 0; round < 200000; ++round) {
    std::string t;
    const std::size_t len = rng() % 23;
    for (std::size_t k = 0; k < len; ++k) t += alphabet[rng() % (sizeof alphabet - 1)];
    // from_chars takes no '+'.
    const std::string_view bare = t.starts_with('+') ? std::string_view(t).substr(1) : std::string_view(t);
    const char* end = bare.data() + bare.size();
    if (std::int64_t i = 0; parse_short_integer(t, i)) {
      std::int64_t want = 0;
      auto [ptr, ec] = std::from_chars(bare.data(), end, want);
      ASSERT_TRUE(ec == std::errc() && ptr == end) << t;
      ASSERT_EQ(i, want) << t;
    }
    if (double f = 0; parse_short_float(t, f)) {
      double want = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), want);
      ASSERT_TRUE(ec == std::errc() && ptr == t.data() + t.size()) << t;
      ASSERT_EQ(f, want) << t;
      ASSERT_EQ(std::signbit(f), std::signbit(want)) << t;
    }
  }
}

// The integer shortcut reads words that may pass the text's end inside its page: every plain
// integer of 1 to 18 digits is taken to its value and any other byte anywhere refused, with the
// text placed at every offset before a page's end and around it (a word then would cross it).
TEST(ParseShort, IntegersAtEveryPlaceBeforeAPageEnd) {
  constexpr std::size_t kPage = 4096;
  auto* pages = static_cast<char*>(std::aligned_alloc(kPage, 2 * kPage));
  ASSERT_NE(pages, nullptr);
  std::mt19937 rng(11);
  auto check = [&](const std::string& t, std::size_t offset_from_end) {
    char* at = pages + kPage - offset_from_end;
    std::memcpy(at, t.data(), t.size());
    std::memset(at + t.size(), '7', pages + 2 * kPage - (at + t.size()));  // digits after the text
    const std::size_t sign = t[0] == '-' || t[0] == '+' ? 1 : 0;
    const std::size_t digits = t.size() - sign;
    const bool plain = digits >= 1 && digits <= 18 &&
                       t.find_first_not_of("0123456789", sign) == std::string::npos;
    std::int64_t want = 0;
    std::from_chars(t.data() + (t[0] == '+' ? 1 : 0), t.data() + t.size(), want);
    std::int64_t got = 0;
    ASSERT_EQ(parse_short_integer(std::string_view(at, t.size()), got), plain) << t << " at -" << offset_from_end;
    if (plain) {
      ASSERT_EQ(got, want) << t;
    }
  };
  for (std::size_t len = 1; len <= 18; ++len) {
    for (const char* sign : {"", "-", "+"}) {
      std::string t = sign;
      for (std::size_t k = 0; k < len; ++k) t += static_cast<char>('0' + rng() % 10);
      for (std::size_t off = t.size(); off <= t.size() + 9; ++off) check(t, off);
      // Every byte that is not a digit, at every place.
      for (std::size_t k = 0; k < t.size(); ++k)
        for (int b = 0; b < 256; ++b) {
          if (b >= '0' && b <= '9') continue;
          std::string bad = t;
          bad[k] = static_cast<char>(b);
          check(bad, bad.size() + rng() % 10);
        }
    }
  }
  std::free(pages);
}

TEST(ParseBool, AcceptsExactlySixTexts) {
  for (auto [text, value] : {std::pair{"true", true}, {"TRUE", true}, {"1", true}, {"false", false},
                             {"FALSE", false}, {"0", false}}) {
    auto r = parse_bool(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, value);
  }
  for (const char* text : {"True", "yes", "", "t", " true", "2"}) {
    auto r = parse_bool(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), tbx::error::ErrorKind::CustomError);
    EXPECT_EQ(r.error().display(), "Invalid boolean value");
  }
}

TEST(ParseBytes, FirstMatchWins) {
  struct Case {
    const char* text;
    const char* debug;
  } cases[] = {
      {"42", "Int(42)"},
      {"-0", "Int(0)"},
      {"007", "Int(7)"},
      {"1,000", "Int(1000)"},
      {"1,5", "Int(15)"},
      {"1", "Int(1)"},
      {"0", "Int(0)"},
      {"1.5", "Float(1.5)"},
      {"1,234.5", "Float(1234.5)"},
      {"1e3", "Float(1e+03)"},
      {"12345678901234567890", "Float(1.2345678901234567e+19)"},
      {"-inf", "Float(-inf)"},
      {"NaN", "Float(NaN)"},
      {"nan", "Float(NaN)"},
      {"true", "Bool(true)"},
      {"FALSE", "Bool(false)"},
      {"True", "String(\"True\")"},
      {" 5", "String(\" 5\")"},
      {"[1,", "String(\"[1,\")"},
      {"{x", "String(\"{x\")"},
      {"hello", "String(\"hello\")"},
      {"", "Null"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(parse_bytes(c.text)), c.debug) << c.text;
}

TEST(ParseBytes, JsonCells) {
  EXPECT_EQ(debug(parse_bytes("[1,2]")), "Array([Int(1), Int(2)])");
  EXPECT_EQ(debug(parse_bytes("{}")), "Object({})");
  EXPECT_EQ(debug(parse_bytes("{\"a\": [true]}")), "Object({\"a\": Array([Bool(true)])})");
  EXPECT_EQ(debug(parse_bytes("[1] x")), "String(\"[1] x\")");
}
