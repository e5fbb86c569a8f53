// The JSON form of Values: compact text, pretty text and the Json document.
#pragma once

#include <cstddef>
#include <string>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "jsonlib/json.hpp"
#include "reader/value.hpp"

namespace tbx::serializer {

// Compact text into memory. Fails only when a DateTime cannot be rendered.
Result<void> write_compact(std::string& out, const reader::Value& value);
// Compact text into the output file (JsonError wrapping the I/O error, or the DateTime failure).
Result<void> write_compact(io::BufferedOutput& out, const reader::Value& value);
// The same with working storage (serializer/emit.hpp) that the caller keeps from value to value.
struct EmitState;
Result<void> write_compact(io::BufferedOutput& out, const reader::Value& value, EmitState& state);

// Pretty text with a two-space indent unit; each top-level value starts at level 0.
struct PrettyState {
  std::size_t level = 0;
};
Result<void> write_pretty(io::BufferedOutput& out, const reader::Value& value, PrettyState& state);
Result<void> write_pretty(std::string& out, const reader::Value& value, PrettyState& state);

// The Json document of a value ("number out of range" for an Int128 outside both 64-bit ranges).
Result<jsonlib::Json> to_json(const reader::Value& value);

}  // namespace tbx::serializer
