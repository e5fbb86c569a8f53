// Coercion: a text, or a value, converted to a target type once the schema is known.
#pragma once

#include <string_view>

#include "error/error.hpp"
#include "reader/datatype.hpp"
#include "reader/parse.hpp"
#include "reader/value.hpp"

namespace tbx::reader {

// A text cell as a value of the target's kind (only the kind is used): Null for an empty text
// when `empty_is_null` is set; Bool, Int and Float through the parsers (their errors returned);
// String unchanged; Array and Object as one JSON value of that kind (JsonError otherwise);
// CustomError "not yet implemented" for Binary, Int128, Decimal, DateTime and Time.
Result<Value> coerce_bytes(std::string_view text, const DataType& target, const ParseOptions& options);

// The same into `out`, reusing its storage where it can (see Value::assign_string). On failure
// `out` is unchanged.
Result<void> coerce_bytes_into(Value& out, std::string_view text, const DataType& target,
                               const ParseOptions& options);
// Converts `value` in place to `target`. With `deep`, an Object's members are coerced to the
// target's fields too (missing ones appended as Null); without it an Object is left as it is.
// A pair with no conversion is CustomError "not yet implemented: coerce <value> to <type>".
// On failure the value may be partly converted.
Result<void> coerce_value(Value& value, const DataType& target, bool deep);

}  // namespace tbx::reader
