// Text cells to typed values: numbers, booleans, and the first-match cell reading used when
// types are inferred from text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "reader/value.hpp"

namespace tbx::reader {

// How a text cell is converted to its column's type.
struct ParseOptions {
  bool empty_is_null = true;      // an empty text is Null whatever the target type
  char decimal_separator = '.';   // the decimal point of parse_float
  char thousands_separator = ','; // deleted wherever it stands before a number is parsed
};

// Why a number did not parse, and where (the byte index in the text after the thousands
// separators were deleted). The Error-returning parsers below turn it into the message; the
// status form lets the per-cell paths try a parse without building an Error.
enum class NumberError : std::uint8_t {
  None,
  Empty,          // 'the string to parse was empty'
  InvalidDigit,   // 'invalid digit found'
  Overflow,       // 'numeric overflow occurred'
  Underflow,      // 'numeric underflow occurred'
  EmptyMantissa,  // 'no significant digits found'
  EmptyExponent,  // 'exponent notation found without an exponent'
};

struct NumberStatus {
  NumberError error = NumberError::None;
  std::size_t index = 0;
  bool ok() const { return error == NumberError::None; }
};

NumberStatus try_parse_integer(std::string_view text, char thousands, std::int64_t& out);
NumberStatus try_parse_float(std::string_view text, char thousands, char decimal, double& out);
// "true", "TRUE", "1" and "false", "FALSE", "0"; nothing else.
bool try_parse_bool(std::string_view text, bool& out);

// False when a non-empty text cannot be a number for parse_bytes (it cannot start one), so the
// per-cell paths skip the number parsers for most texts.
bool may_be_number(std::string_view text);

// The InputError of a failed number parse.
Error number_error(NumberStatus status);

// An optional sign and ASCII digits, in the signed 64-bit range; thousands bytes are deleted first.
Result<std::int64_t> parse_integer(std::string_view text, char thousands);
// Decimal or exponent notation with the given decimal byte, or NaN / inf / infinity in any case;
// correctly rounded, saturating to an infinity or zero outside the float range.
Result<double> parse_float(std::string_view text, char thousands, char decimal);
// CustomError "Invalid boolean value" for any text but the six accepted.
Result<bool> parse_bool(std::string_view text);

// One cell of text to a value, first match wins: Int, Float (both with "," as thousands and "."
// as decimal), Bool, a JSON array or object when the text starts with "[" or "{", String, and
// Null for the empty text. Never fails.
Value parse_bytes(std::string_view text);

}  // namespace tbx::reader
