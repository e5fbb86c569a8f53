// Reading JSON text into Values.
#pragma once

#include <cstddef>
#include <string_view>

#include "error/error.hpp"
#include "reader/value.hpp"

namespace tbx::deserializer {

// Reads a complete byte string holding one JSON array or object (whitespace around it allowed,
// nothing else; nesting limit 128). Line and column count from the start of `bytes`.
Result<reader::Value> from_bytes(std::string_view bytes);

// Reads exactly one value starting at `pos` (leading whitespace skipped) and leaves `pos` right
// after the value's last byte. No nesting limit of its own. Line and column count from where the
// read started (line 1, column 0).
Result<reader::Value> read_one(std::string_view input, std::size_t& pos);

}  // namespace tbx::deserializer
