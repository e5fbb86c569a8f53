// The texts of record reading failures. Every failure is a CustomError whose message is the text
// (no position); the bridge shows it after its own prefix.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "jsonlib/json.hpp"

namespace tbx::record {

// The offending value: "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"",
// "null", "sequence", "map".
std::string what(const jsonlib::Json& value);
// The allowed names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string names(std::span<const std::string_view> list);
// "1 element", "3 elements".
std::string elements(std::size_t count);

Error fail(std::string message);
Error invalid_type(const jsonlib::Json& value, std::string_view expected);
Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error unknown_variant(std::string_view text, std::span<const std::string_view> list);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// "invalid value: integer `<n>`, expected <expected>" for an integer value.
Error invalid_integer(const jsonlib::Json& integer, std::string_view expected);

}  // namespace tbx::record
