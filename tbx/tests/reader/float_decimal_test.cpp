// Floats read from short decimals remember them, and the writers lay those digits out instead
// of searching for the double's shortest form: the text must be the same either way.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "jsonlib/number.hpp"
#include "reader/parse.hpp"
#include "reader/value.hpp"
#include "util/util.hpp"

namespace tbx::reader {
namespace {

// Whether the decimal of a text parse_short_float accepts has 1 to 15 digits once its sign,
// point, leading and trailing zeros are gone.
bool has_short_significand(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;  // zero
  return digits.find_last_not_of('0') - first + 1 <= 15;
}

std::string formatted(double f, jsonlib::FloatDecimal known, bool json) {
  char buf[jsonlib::kPlainFloatMax];
  return {buf, json ? jsonlib::format_json_float(buf, f, known) : jsonlib::format_plain_float(buf, f, known)};
}

std::string number_text(const Value& v) {
  char buf[util::kNumberTextMax];
  return {buf, util::format_number(buf, v)};
}

void expect_same_text(const std::string& text) {
  double f = 0;
  jsonlib::FloatDecimal known;
  const bool accepted = parse_short_float(text, f, known);
  double plain = 0;
  ASSERT_EQ(accepted, parse_short_float(text, plain)) << text;
  if (!accepted) return;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(f), std::bit_cast<std::uint64_t>(plain)) << text;
  if (known.significand != 0) {
    for (bool json : {false, true}) ASSERT_EQ(formatted(f, known, json), formatted(f, {}, json)) << text;
    Value read;
    read.assign_float(f, known);
    ASSERT_EQ(number_text(read), number_text(Value::float64(f))) << text;
    ASSERT_NE(known.significand % 10, 0u) << text;  // no trailing zeros
  }
  ASSERT_EQ(known.significand != 0, has_short_significand(text)) << text;
}

TEST(RememberedDecimal, EdgeTextsWriteAsTheirDouble) {
  const char* texts[] = {
      // zeros of every spelling, which remember nothing
      "0", "-0", "0.0", "-0.000", ".0", "0.", "00000000000000000000",
      // leading and trailing zeros around the significant digits
      "000123.4500", "-0.47571960", "1200", "1200.00", "100", "1.", ".5", "-.5", "0.000000000000000001",
      "1000000000000000", "1000000000000000000", "0.1000000000000000000",
      // 15 significant digits, at every width the text may have around them
      "123456789012345", "1234567890123450", "0.123456789012345", "99999999999999.9", "999999999999999",
      "0.999999999999999", "0.0000999999999999999", "9.99999999999999", "4554.52", "0.94993320777272",
      "9927.75159838974", "0.0000972316779551687",
      // 16 and more significant digits, and texts the shortcut refuses
      "1234567890123456", "0.6471313452454534", "9007199254740992", "9007199254740993", "900719925474099.2",
      "0.1234567890123456", "12345678901234500", "1e5", "+1.5", "1.5.", "", "-", ".", "1,5", " 1.5"};
  for (const char* t : texts) ASSERT_NO_FATAL_FAILURE(expect_same_text(t));
}

TEST(RememberedDecimal, RandomTextsWriteAsTheirDouble) {
  // 1 to 17 digits with runs of zeros at either end, the point anywhere or absent, either sign.
  std::mt19937_64 rng(29);
  for (int i = 0; i < 300000; ++i) {
    std::string digits;
    const int count = 1 + static_cast<int>(rng() % 17);
    for (int d = 0; d < count; ++d) digits += static_cast<char>('0' + rng() % 10);
    if (rng() % 4 == 0) digits.insert(0, std::string(rng() % 6, '0'));
    if (rng() % 4 == 0) digits.append(std::string(rng() % 6, '0'));
    if (rng() % 8 != 0) digits.insert(rng() % (digits.size() + 1), ".");
    if (rng() % 2 == 0) digits.insert(0, "-");
    ASSERT_NO_FATAL_FAILURE(expect_same_text(digits));
  }
}

}  // namespace
}  // namespace tbx::reader
