// Type inference: the type of a value, the widening merge of types, and the schema of a reader.
#pragma once

#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "reader/datatype.hpp"
#include "reader/value.hpp"
#include "reader/value_reader.hpp"

namespace tbx::reader {

// The type of one value. An array's element type is the merge of its items' distinct types in
// first-seen order (Null for an empty array); an object gives one field per member, nullable
// exactly when the member's type is Null.
DataType infer_value(const Value& value);

// The type parse_bytes(text) gives, without building the value (only a JSON array or object
// cell is read into a value). For inferring column types from text cells.
DataType infer_bytes(std::string_view text);

// The merge of the type seen so far with a newly seen one: equal types stay, Null gives way,
// Int absorbs Bool, Float absorbs Int, arrays merge their elements, objects merge their fields
// (below), anything else is String. Pairwise, so the order of arrival matters.
//
// Field merge: each current field, in order, takes the first field of the new list with its
// name, which is swap-removed from that list (the last one takes its place); a field with no
// partner, or whose partner is Null, becomes nullable. The new list's remaining fields are
// appended, nullable, in the order the removals left them: [x] with [x, y, z] gives x, z, y.
DataType coerce_data_type(DataType current, DataType next);
// The same merge in place, with no work when both are the same scalar kind (the per-cell case).
void merge_data_type(DataType& current, DataType next);
// The merge of a list, in order; Null for an empty list.
DataType coerce_data_types(std::vector<DataType> types);

// Reads every value of `reader`, merging their types, then rewinds it. A failing `next` is
// returned at once and the reader is not rewound; no value at all is InputError
// "No records found.".
Result<DataType> infer_schema(ValueReader& reader);

}  // namespace tbx::reader
