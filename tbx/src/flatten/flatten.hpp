// Folding nested objects of a record into dotted keys: {"a":{"b":1}} becomes {"a.b":1}.
#pragma once

#include <optional>
#include <string_view>

#include "reader/value.hpp"

namespace tbx::flatten {

// The map with every member that is a non-empty object replaced by its members under
// "<key>.<member>", at any depth. Arrays are not entered; empty objects stay as they are.
reader::Object flatten(reader::Object map);

// Inserts the members of `map` into `out` under `prefix` ("<prefix>.<key>", or the key itself
// without a prefix), entering non-empty objects. A key already in `out` takes the new value and
// keeps its place.
void insert_object(reader::Object& out, std::optional<std::string_view> prefix, reader::Object map);

}  // namespace tbx::flatten
