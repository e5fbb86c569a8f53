// The text form of values shared by every text writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/value.hpp"

namespace tbx::util {

// The text form of a value: nothing else is written (no quoting, no separator).
Result<void> write_value(std::string& out, const reader::Value& value);
Result<void> write_value(io::BufferedOutput& out, const reader::Value& value);

// The same text with & < > replaced by entities; `scratch` is reused from cell to cell.
Result<void> write_value_html_escaped(io::BufferedOutput& out, std::string& scratch, const reader::Value& value);
Result<void> write_value_html_escaped(std::string& out, std::string& scratch, const reader::Value& value);

// ISO 8601 text of a DateTime: UTC clock time without a zone, local time and offset with one.
Result<std::string> format_millis_as_iso8601(std::int64_t millis, std::optional<std::string_view> zone);

// unscaled × 10^-scale with exactly `scale` fraction digits.
void write_decimal(std::string& out, const BigInt& unscaled, std::uint8_t scale);

// h:m:s.fff from nanoseconds since midnight (hours not reduced modulo 24).
void write_time(std::string& out, std::int64_t nanos);

// Shortest round-trip digits, never in exponent notation (1, 0.1, 100000000000000000000, -0,
// NaN, inf, -inf).
void write_float_plain(std::string& out, double f);

// The write_value text of an Int or a Float into `buf` (at least kNumberTextMax bytes); returns
// its length.
inline constexpr std::size_t kNumberTextMax = 352;
std::size_t format_number(char* buf, const reader::Value& v);

// Standard Base64 with padding.
void write_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace tbx::util
