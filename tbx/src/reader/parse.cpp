#include "reader/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "deserializer/deserializer.hpp"

namespace tbx::reader {

namespace {

constexpr std::string_view kInvalidBoolean = "Invalid boolean value";

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A text with some bytes deleted or replaced, held on the stack when it is short (numbers are),
// so trying a parse on a cell allocates nothing.
class Scratch {
 public:
  char* reserve(std::size_t n) {
    if (n <= sizeof(small_)) return small_;
    large_.resize(n);
    return large_.data();
  }

 private:
  char small_[128];
  std::string large_;
};

}  // namespace

bool may_be_number(std::string_view text) {
  // A number starts with a digit, a sign, a point or a grouping comma once thousands commas
  // are deleted; NaN and inf start with n or i.
  switch (text[0] | 0x20) {
    case 'n':
    case 'i': return true;
    default: break;
  }
  char c = text[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ',';
}

NumberStatus try_parse_integer(std::string_view text, char thousands, std::int64_t& out) {
  if (!is_digit(thousands) && parse_short_integer(text, out)) return {};
  // Thousands bytes are skipped as they come; `idx` counts the bytes that remain, which is the
  // index the message reports.
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t idx = 0;
  auto skip = [&] {
    while (p != end && *p == thousands) ++p;
  };
  skip();
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
    ++idx;
    skip();
  }
  if (p == end) return {NumberError::Empty, idx};
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t acc = 0;
  while (p != end) {
    unsigned d = static_cast<unsigned char>(*p - '0');
    if (d > 9) return {NumberError::InvalidDigit, idx};
    if (acc > (limit - d) / 10) return {negative ? NumberError::Underflow : NumberError::Overflow, idx};
    acc = acc * 10 + d;
    ++p;
    ++idx;
    skip();
  }
  out = negative ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return {};
}

// from_chars reads exactly the grammar below (sign "-" only, "." as the point), so a text that
// it takes whole and that cannot hold a thousands byte it would read as part of the number
// needs no check of its own. Anything else takes the general path, which also names the error.
inline bool fast_float(std::string_view text, char thousands, char decimal, double& out) {
  if (!short_float_applies(thousands, decimal)) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i >= text.size() || !(is_digit(text[i]) || text[i] == '.')) return false;  // not inf / nan
  if (parse_short_float(text, out)) return true;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
  return ec == std::errc() && ptr == end;
}

NumberStatus try_parse_float(std::string_view text, char thousands, char decimal, double& out) {
  if (!text.empty() && fast_float(text, thousands, decimal, out)) return {};
  Scratch scratch;
  std::string_view s = text;
  char* buf = nullptr;  // set when `s` is a private copy we may change
  if (std::memchr(text.data(), thousands, text.size()) != nullptr) {
    buf = scratch.reserve(text.size());
    std::size_t n = 0;
    for (char c : text)
      if (c != thousands) buf[n++] = c;
    s = std::string_view(buf, n);
  }

  const std::size_t n = s.size();
  std::size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == n) return {NumberError::Empty, i};
  const std::size_t mantissa_start = i;

  std::string_view rest = s.substr(i);
  if (rest.size() <= 8 && !is_digit(rest[0]) && rest[0] != decimal) {
    if (iequals(rest, "nan")) {
      out = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    if (iequals(rest, "inf") || iequals(rest, "infinity")) {
      out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return {};
    }
  }

  std::size_t point = std::string_view::npos;
  while (i < n && is_digit(s[i])) ++i;
  std::size_t digits = i - mantissa_start;
  if (i < n && s[i] == decimal) {
    point = i++;
    const std::size_t frac_start = i;
    while (i < n && is_digit(s[i])) ++i;
    digits += i - frac_start;
  }
  if (digits == 0) return {NumberError::EmptyMantissa, mantissa_start};
  const std::size_t mantissa_end = i;
  std::size_t exponent_start = n;
  bool exponent_negative = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    exponent_start = i;
    while (i < n && is_digit(s[i])) ++i;
    if (i == exponent_start) return {NumberError::EmptyExponent, i};
  }
  if (i != n) return {NumberError::InvalidDigit, i};

  // The text is now known to be [sign] digits [point digits] [e [sign] digits]; from_chars takes
  // it with "." as the point and without a leading "+".
  if (decimal != '.' && point != std::string_view::npos) {
    if (buf == nullptr) {
      buf = scratch.reserve(n);
      std::memcpy(buf, s.data(), n);
      s = std::string_view(buf, n);
    }
    buf[point] = '.';
  }
  std::string_view number = s[0] == '+' ? s.substr(1) : s;
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: an infinity when the magnitude is huge, zero when it is tiny.
    // The decimal exponent of the leading significant digit tells which.
    long long e10 = 0;
    std::size_t j = mantissa_start;
    while (j < mantissa_end && (s[j] == '0' || j == point)) ++j;
    if (point == std::string_view::npos || j < point)
      e10 = static_cast<long long>((point == std::string_view::npos ? mantissa_end : point) - j);
    else
      e10 = -static_cast<long long>(j - point - 1);
    long long exp = 0;
    for (std::size_t k = exponent_start; k < n; ++k) exp = std::min<long long>(exp * 10 + (s[k] - '0'), 1'000'000'000);
    if (exponent_negative) exp = -exp;
    bool huge = e10 + exp > 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (ec != std::errc() || ptr != number.data() + number.size()) {
    return {NumberError::InvalidDigit, static_cast<std::size_t>(ptr - number.data())};
  }
  out = value;
  return {};
}

bool try_parse_bool(std::string_view text, bool& out) {
  if (text == "true" || text == "TRUE" || text == "1") {
    out = true;
    return true;
  }
  if (text == "false" || text == "FALSE" || text == "0") {
    out = false;
    return true;
  }
  return false;
}

Error number_error(NumberStatus status) {
  std::string_view reason;
  switch (status.error) {
    case NumberError::None:
    case NumberError::Empty: reason = "the string to parse was empty"; break;
    case NumberError::InvalidDigit: reason = "invalid digit found"; break;
    case NumberError::Overflow: reason = "numeric overflow occurred"; break;
    case NumberError::Underflow: reason = "numeric underflow occurred"; break;
    case NumberError::EmptyMantissa: reason = "no significant digits found"; break;
    case NumberError::EmptyExponent: reason = "exponent notation found without an exponent"; break;
  }
  std::string text = "number parse error: '";
  text += reason;
  text += "' at index ";
  text += std::to_string(status.index);
  return Error::input(std::move(text));
}

Result<std::int64_t> parse_integer(std::string_view text, char thousands) {
  std::int64_t v = 0;
  if (NumberStatus st = try_parse_integer(text, thousands, v); !st.ok()) return number_error(st);
  return v;
}

Result<double> parse_float(std::string_view text, char thousands, char decimal) {
  double v = 0;
  if (NumberStatus st = try_parse_float(text, thousands, decimal, v); !st.ok()) return number_error(st);
  return v;
}

Result<bool> parse_bool(std::string_view text) {
  bool b = false;
  if (!try_parse_bool(text, b)) return Error::custom(std::string(kInvalidBoolean));
  return b;
}

Value parse_bytes(std::string_view text) {
  if (text.empty()) return Value::null();
  if (may_be_number(text)) {
    std::int64_t i = 0;
    if (try_parse_integer(text, ',', i).ok()) return Value::integer(i);
    double f = 0;
    if (try_parse_float(text, ',', '.', f).ok()) return Value::float64(f);
  }
  bool b = false;
  if (try_parse_bool(text, b)) return Value::boolean(b);
  if (text[0] == '[' || text[0] == '{') {
    auto parsed = deserializer::from_bytes(text);
    if (parsed && parsed->kind() == (text[0] == '[' ? ValueKind::Array : ValueKind::Object)) return std::move(*parsed);
  }
  return Value::string(text);
}

}  // namespace tbx::reader
