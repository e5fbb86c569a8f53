// The reader of a one-byte option (the CSV delimiters): an integer up to 255, or a text of exactly
// one byte.
#pragma once

#include <cstdint>

#include "error/error.hpp"
#include "jsonlib/json.hpp"
#include "record/debug.hpp"

namespace tbx::u8_or_char {

// A field kind of the record reader; the byte prints as its decimal value.
struct U8OrCharVisitor {
  using type = std::uint8_t;
  static constexpr const char* kExpecting = "a u8 or a one-character string";
  static Result<type> read(const jsonlib::Json& value);
  static void debug(record::DebugWriter& w, type v) { w.uint(v); }
};

}  // namespace tbx::u8_or_char
