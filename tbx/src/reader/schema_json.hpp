// The JSON form of schemas (Field, DataType, FieldMeta) in both directions, and their debug form
// through the record debug writer.
//
// A DataType is {"name": <member>, "children": <payload>} ("children" only for Decimal, Array,
// Object and DateTime); a Field is {"name", "data_type", "is_nullable", "meta"}; a FieldMeta is
// "None" or {"Json": [texts]}. Reading follows the record reading rules; failures are CustomErrors
// holding the message.
#pragma once

#include <vector>

#include "error/error.hpp"
#include "jsonlib/json.hpp"
#include "reader/datatype.hpp"
#include "record/debug.hpp"

namespace tbx::reader {

jsonlib::Json serialize_data_type(const DataType& t);
jsonlib::Json serialize_field(const Field& f);
jsonlib::Json serialize_fields(const std::vector<Field>& fields);

Result<DataType> deserialize_data_type(const jsonlib::Json& value);
Result<Field> deserialize_field(const jsonlib::Json& value);
Result<FieldMeta> deserialize_field_meta(const jsonlib::Json& value);
// A JSON array of Fields ("invalid type: <what>, expected a sequence" otherwise).
Result<std::vector<Field>> deserialize_fields(const jsonlib::Json& value);

void write_debug(record::DebugWriter& w, const DataType& t);
void write_debug(record::DebugWriter& w, const Field& f);
void write_debug(record::DebugWriter& w, const FieldMeta& m);

// The field-list kind of the record reader (the CSV reader's `schema`).
struct FieldListKind {
  using type = std::vector<Field>;
  static Result<type> read(const jsonlib::Json& value) { return deserialize_fields(value); }
  static void debug(record::DebugWriter& w, const type& fields);
};

}  // namespace tbx::reader
