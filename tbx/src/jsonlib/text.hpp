// JSON text: parsing into a Json document and writing Json documents, strings and numbers.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"
#include "jsonlib/json.hpp"

namespace tbx::jsonlib {

// Parses one complete JSON text (whitespace around it allowed; nesting limit 128). Failures are
// JsonError with the message and position ("trailing characters", "EOF while parsing a value", ...).
Result<Json> parse(std::string_view text);

// Appends a JSON string literal: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx, all else as is.
void write_string(std::string& out, std::string_view text);
// Appends a float in the JSON layout (1.0, 0.1, 1e16, 1e-7, -0.0; null when not finite).
void write_float(std::string& out, double f);

// Compact and pretty (two-space indent) text of a document.
void write_compact(std::string& out, const Json& json);
void write_pretty(std::string& out, const Json& json);

}  // namespace tbx::jsonlib
