// The JSON tokenizer shared by every reader of JSON text. It drives a builder through events
// (null, boolean, uint, neg_int, float64, string, begin_array, end_array, begin_object, key,
// end_object) and keeps its own container stack, so nesting depth costs heap, never C++ stack.
//
// Error positions: the line is counted from 1; the column is the number of bytes read on that
// line up to and including the byte at fault ("peek" errors count the byte looked at; the others
// count only what was consumed).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "encoding/decoder.hpp"
#include "error/error.hpp"
#include "jsonlib/special.hpp"

namespace tbx::jsonlib {

enum class ScanErrorCode : std::uint8_t {
  EofWhileParsingValue,
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  ExpectedValue,
  ExpectedIdent,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedColon,
  KeyMustBeString,
  TrailingComma,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  ControlCharacter,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  InvalidUnicodeCodePoint,
  RecursionLimitExceeded,
  TrailingCharacters,
};

std::string_view scan_message(ScanErrorCode code);

// A JsonError whose position is that of byte offset `index` of `input`, counting lines and
// columns from offset `base`.
Error scan_error(std::string_view input, std::size_t base, std::size_t index, ScanErrorCode code);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

template <class Builder>
class Scanner {
 public:
  // depth_limit: the opening bracket that would make `depth_limit` open containers fails;
  // 0 means no limit.
  Scanner(std::string_view input, std::size_t pos, std::size_t depth_limit)
      : s_(input.data()), n_(input.size()), i_(pos), limit_(depth_limit) {}

  std::size_t pos() const { return i_; }
  ScanErrorCode error_code() const { return code_; }
  std::size_t error_index() const { return err_index_; }

  void skip_whitespace() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool at_end() const { return i_ == n_; }
  // For the caller's own checks after a value ("trailing characters").
  bool fail_peek_here(ScanErrorCode c) { return fail_peek(c); }

  // Reads one value (leading whitespace skipped) and leaves the position after its last byte.
  bool value(Builder& b) {
    stack_.clear();
    std::string_view text;
  parse_value:
    skip_whitespace();
    if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingValue);
    switch (s_[i_]) {
      case 'n':
        ++i_;
        if (!ident("ull", 3)) return false;
        b.null();
        break;
      case 't':
        ++i_;
        if (!ident("rue", 3)) return false;
        b.boolean(true);
        break;
      case 'f':
        ++i_;
        if (!ident("alse", 4)) return false;
        b.boolean(false);
        break;
      case '-':
        ++i_;
        if (!number(b, true)) return false;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!number(b, false)) return false;
        break;
      case '"':
        ++i_;
        if (!string(text)) return false;
        b.string(text);
        break;
      case '[':
        if (limit_ && stack_.size() + 1 >= limit_) return fail_peek(ScanErrorCode::RecursionLimitExceeded);
        ++i_;
        b.begin_array();
        stack_.push_back(kArray);
        skip_whitespace();
        if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingList);
        if (s_[i_] != ']') goto parse_value;
        ++i_;
        stack_.pop_back();
        b.end_array();
        break;
      case '{':
        if (limit_ && stack_.size() + 1 >= limit_) return fail_peek(ScanErrorCode::RecursionLimitExceeded);
        ++i_;
        b.begin_object();
        stack_.push_back(kObject);
        skip_whitespace();
        if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingObject);
        if (s_[i_] == '"') goto parse_key;
        if (s_[i_] != '}') return fail_peek(ScanErrorCode::KeyMustBeString);
        ++i_;
        stack_.pop_back();
        b.end_object();
        break;
      default: return fail_peek(ScanErrorCode::ExpectedValue);
    }
    // After a value: close containers or move on to the next element or member.
    while (!stack_.empty()) {
      skip_whitespace();
      if (stack_.back() == kArray) {
        if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingList);
        if (s_[i_] == ']') {
          ++i_;
          stack_.pop_back();
          b.end_array();
          continue;
        }
        if (s_[i_] != ',') return fail_peek(ScanErrorCode::ExpectedListCommaOrEnd);
        ++i_;
        skip_whitespace();
        if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingValue);
        if (s_[i_] == ']') return fail_peek(ScanErrorCode::TrailingComma);
        goto parse_value;
      }
      if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingObject);
      if (s_[i_] == '}') {
        ++i_;
        stack_.pop_back();
        b.end_object();
        continue;
      }
      if (s_[i_] != ',') return fail_peek(ScanErrorCode::ExpectedObjectCommaOrEnd);
      ++i_;
      skip_whitespace();
      if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingValue);
      if (s_[i_] == '}') return fail_peek(ScanErrorCode::TrailingComma);
      if (s_[i_] != '"') return fail_peek(ScanErrorCode::KeyMustBeString);
      goto parse_key;
    }
    return true;
  parse_key:  // at the opening quote of a key
    ++i_;
    if (!string(text)) return false;
    b.key(text);
    skip_whitespace();
    if (i_ == n_) return fail_peek(ScanErrorCode::EofWhileParsingObject);
    if (s_[i_] != ':') return fail_peek(ScanErrorCode::ExpectedColon);
    ++i_;
    goto parse_value;
  }

 private:
  static constexpr std::uint8_t kArray = 0;
  static constexpr std::uint8_t kObject = 1;

  bool fail_at(ScanErrorCode c) {
    code_ = c;
    err_index_ = i_;
    return false;
  }
  bool fail_peek(ScanErrorCode c) {
    code_ = c;
    err_index_ = i_ < n_ ? i_ + 1 : n_;
    return false;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool ident(const char* rest, int len) {
    for (int k = 0; k < len; ++k) {
      if (i_ == n_) return fail_at(ScanErrorCode::EofWhileParsingValue);
      if (s_[i_++] != rest[k]) return fail_at(ScanErrorCode::ExpectedIdent);
    }
    return true;
  }

  // At the first digit (after a '-' when `neg`).
  bool number(Builder& b, bool neg) {
    const std::size_t start = neg ? i_ - 1 : i_;
    if (i_ == n_) return fail_at(ScanErrorCode::EofWhileParsingValue);
    char c = s_[i_++];
    std::uint64_t sig = 0;
    bool big = false;      // more than 64 bits
    bool nonzero = false;  // some mantissa digit is not 0
    if (c == '0') {
      if (i_ < n_ && is_digit(s_[i_])) return fail_peek(ScanErrorCode::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
      sig = static_cast<std::uint64_t>(c - '0');
      nonzero = true;
      while (i_ < n_ && is_digit(s_[i_])) {
        auto d = static_cast<std::uint64_t>(s_[i_] - '0');
        if (!big) {
          if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            big = true;
          else
            sig = sig * 10 + d;
        }
        ++i_;
      }
    } else {
      return fail_at(ScanErrorCode::InvalidNumber);
    }
    bool is_float = big;
    // Decimal exponent of the first significant digit, to tell overflow from underflow.
    std::int64_t magnitude = 0;
    if (nonzero) magnitude = static_cast<std::int64_t>(i_ - start - (neg ? 1 : 0));
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      const std::size_t first = i_;
      while (i_ < n_ && is_digit(s_[i_])) {
        if (s_[i_] != '0' && !nonzero) {
          nonzero = true;
          magnitude = -static_cast<std::int64_t>(i_ - first);
        }
        ++i_;
      }
      if (i_ == first)
        return fail_peek(i_ < n_ ? ScanErrorCode::InvalidNumber : ScanErrorCode::EofWhileParsingValue);
      is_float = true;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      bool positive_exp = true;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) positive_exp = s_[i_++] == '+';
      if (i_ == n_) return fail_at(ScanErrorCode::EofWhileParsingValue);
      c = s_[i_++];
      if (!is_digit(c)) return fail_at(ScanErrorCode::InvalidNumber);
      std::int32_t e = c - '0';
      while (i_ < n_ && is_digit(s_[i_])) {
        int d = s_[i_++] - '0';
        if (e > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
          // An exponent beyond 32 bits: infinite unless the mantissa is zero or it is negative.
          if (nonzero && positive_exp) return fail_at(ScanErrorCode::NumberOutOfRange);
          while (i_ < n_ && is_digit(s_[i_])) ++i_;
          b.float64(neg ? -0.0 : 0.0);
          return true;
        }
        e = e * 10 + d;
      }
      magnitude += positive_exp ? e : -static_cast<std::int64_t>(e);
      is_float = true;
    }
    if (!is_float) {
      if (!neg) {
        b.uint(sig);
        return true;
      }
      if (sig == 0) {
        b.float64(-0.0);
        return true;
      }
      if (sig <= (std::uint64_t{1} << 63)) {
        b.neg_int(static_cast<std::int64_t>(~sig + 1));
        return true;
      }
    }
    double f = 0;
    auto r = std::from_chars(s_ + start, s_ + i_, f);
    if (r.ec == std::errc::result_out_of_range) {
      if (nonzero && magnitude > 0) return fail_at(ScanErrorCode::NumberOutOfRange);
      f = neg ? -0.0 : 0.0;  // below the smallest subnormal
    } else if (r.ec != std::errc() || f - f != 0) {
      if (f - f != 0) return fail_at(ScanErrorCode::NumberOutOfRange);
      return fail_at(ScanErrorCode::InvalidNumber);
    }
    b.float64(f);
    return true;
  }

  // After the opening quote; `out` views the input when there is no escape, else the scratch.
  bool string(std::string_view& out) {
    std::size_t start = i_;
    bool copied = false;
    unsigned char high = 0;
    scratch_.clear();
    for (;;) {
      i_ = find_string_special(s_, i_, n_, high);
      if (i_ == n_) return fail_at(ScanErrorCode::EofWhileParsingString);
      char c = s_[i_];
      if (c == '"') {
        if (copied) {
          scratch_.append(s_ + start, i_ - start);
          out = scratch_;
        } else {
          out = std::string_view(s_ + start, i_ - start);
        }
        ++i_;
        if ((high & 0x80) && !is_valid_utf8(out)) return fail_at(ScanErrorCode::InvalidUnicodeCodePoint);
        return true;
      }
      if (c == '\\') {
        scratch_.append(s_ + start, i_ - start);
        copied = true;
        ++i_;
        if (!escape()) return false;
        start = i_;
        continue;
      }
      ++i_;
      return fail_at(ScanErrorCode::ControlCharacter);
    }
  }

  bool escape() {
    if (i_ == n_) return fail_at(ScanErrorCode::EofWhileParsingString);
    const char letter = s_[i_++];
    if (letter == 'u') return unicode_escape();
    const char byte = short_escape_byte(letter);
    if (byte == 0) return fail_at(ScanErrorCode::InvalidEscape);
    scratch_.push_back(byte);
    return true;
  }

  bool hex4(std::uint32_t& v) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail_at(ScanErrorCode::EofWhileParsingString);
    }
    const bool ok = hex4_value(s_ + i_, v);
    i_ += 4;
    return ok ? true : fail_at(ScanErrorCode::InvalidEscape);
  }

  // After "\u".
  bool unicode_escape() {
    std::uint32_t hi;
    if (!hex4(hi)) return false;
    if (hi >= 0xDC00 && hi <= 0xDFFF) return fail_at(ScanErrorCode::LoneLeadingSurrogate);
    if (hi < 0xD800 || hi > 0xDBFF) {
      encoding::append_utf8(scratch_, hi);
      return true;
    }
    // A leading surrogate must be followed by the \u escape of a trailing one.
    for (char want : {'\\', 'u'}) {
      if (i_ == n_) return fail_at(ScanErrorCode::EofWhileParsingString);
      if (s_[i_++] != want) return fail_at(ScanErrorCode::UnexpectedEndOfHexEscape);
    }
    std::uint32_t lo;
    if (!hex4(lo)) return false;
    if (lo < 0xDC00 || lo > 0xDFFF) return fail_at(ScanErrorCode::LoneLeadingSurrogate);
    encoding::append_utf8(scratch_, 0x10000 + (((hi - 0xD800) << 10) | (lo - 0xDC00)));
    return true;
  }

  const char* s_;
  std::size_t n_;
  std::size_t i_;
  std::size_t limit_;
  std::vector<std::uint8_t> stack_;
  std::string scratch_;
  ScanErrorCode code_ = ScanErrorCode::EofWhileParsingValue;
  std::size_t err_index_ = 0;
};

// The nesting limit of a complete JSON text.
inline constexpr std::size_t kDepthLimit = 128;

}  // namespace tbx::jsonlib
