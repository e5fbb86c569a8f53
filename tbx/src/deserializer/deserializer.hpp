// Reading JSON text into Values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "reader/value.hpp"

namespace tbx::deserializer {

// Reuses the Key of a recently seen key text, so that records read one after another share
// their keys instead of allocating them again. Owned by the caller (one per input).
class KeyCache {
 public:
  reader::Key get(std::string_view text);

 private:
  static constexpr std::size_t kSlots = 256;
  std::array<std::optional<reader::Key>, kSlots> slots_;
};

// Reads a complete byte string holding one JSON value, in practice an array or an object
// (whitespace around it allowed, nothing else; nesting limit 128). Line and column count from
// the start of `bytes`.
Result<reader::Value> from_bytes(std::string_view bytes);

// Reads exactly one value starting at `pos` (leading whitespace skipped) and leaves `pos` right
// after the value's last byte; on failure `pos` is left unchanged. Reading costs heap, not
// stack, so there is no nesting limit unless `max_depth` is given: then a value nested deeper
// than `max_depth` levels (each array or object opened, the outer one included, is one level)
// fails with "recursion limit exceeded" at the bracket that goes too deep. Line and column count
// from where the read started (line 1, column 0). `keys`, when given, supplies object keys.
Result<reader::Value> read_one(std::string_view input, std::size_t& pos, KeyCache* keys = nullptr,
                               std::size_t max_depth = 0);

}  // namespace tbx::deserializer
