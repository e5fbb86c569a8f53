#include "reader/schema_json.hpp"

#include "record/record.hpp"

namespace tbx::reader {

using jsonlib::Json;
using jsonlib::JsonArray;
namespace rec = tbx::record;

namespace {

constexpr std::string_view kTypeNames[] = {
    "Null", "Bool", "String", "Binary", "Int", "Int128", "Decimal", "Float", "Array", "Object", "DateTime", "Time",
};
constexpr std::string_view kMetaNames[] = {"None", "Json"};

bool has_payload(TypeKind k) {
  return k == TypeKind::Decimal || k == TypeKind::Array || k == TypeKind::Object || k == TypeKind::DateTime;
}

// ---- Reading.

Result<std::uint8_t> read_u8(const Json& v) { return rec::U8::read(v); }

Result<DataType> read_decimal(const Json& v) {
  if (!v.is(Json::Kind::Array)) return rec::invalid_type(v, "tuple variant DataType::Decimal");
  const JsonArray& a = v.as_array();
  std::uint8_t parts[2];
  for (std::size_t i = 0; i < 2; ++i) {
    if (i == a.size()) return rec::invalid_length(i, "tuple variant DataType::Decimal with 2 elements");
    TBX_TRY(parts[i], read_u8(a[i]));
  }
  if (a.size() > 2) return rec::invalid_length(a.size(), "2 elements in sequence");
  return DataType::decimal(parts[0], parts[1]);
}

// The payload under "children" of the member `kind`.
Result<DataType> read_payload(TypeKind kind, const Json& v) {
  switch (kind) {
    case TypeKind::Decimal: return read_decimal(v);
    case TypeKind::Array: {
      TBX_TRY(DataType element, deserialize_data_type(v));
      return DataType::array(std::move(element));
    }
    case TypeKind::Object: {
      TBX_TRY(std::vector<Field> fields, deserialize_fields(v));
      return DataType::object(std::move(fields));
    }
    case TypeKind::DateTime:
      if (v.is(Json::Kind::Null)) return DataType::datetime();
      if (v.is(Json::Kind::String)) return DataType::datetime(v.as_string());
      return rec::invalid_type(v, "a string");
    default:
      if (!v.is(Json::Kind::Null))
        return rec::invalid_type(v, "unit variant DataType::" + std::string(kind_name(kind)));
      return DataType(kind);
  }
}

Result<TypeKind> read_type_name(const Json& v) {
  TBX_TRY(std::size_t i, rec::read_name(kTypeNames, v));
  return static_cast<TypeKind>(i);
}

// The member of the array form: a name or a position.
Result<TypeKind> read_type_identifier(const Json& v) {
  if (v.is(Json::Kind::String)) return read_type_name(v);
  if (v.is(Json::Kind::UInt)) {
    if (v.as_uint() < std::size(kTypeNames)) return static_cast<TypeKind>(v.as_uint());
    return rec::invalid_integer(v, "variant index 0 <= i < 12");
  }
  return rec::invalid_type(v, "variant identifier");
}

Result<DataType> read_type_object(const jsonlib::JsonObject& members) {
  // "name" and "children" may come in either order; a "children" met first waits for the name.
  std::optional<TypeKind> kind;
  const Json* pending = nullptr;
  std::optional<DataType> result;
  for (const auto& [key, value] : members) {
    if (key == "name") {
      if (kind) return rec::duplicate_field("name");
      TBX_TRY(kind, read_type_name(value));
      if (pending) {
        TBX_TRY(result, read_payload(*kind, *pending));
      }
    } else if (key == "children") {
      if (pending || result) return rec::duplicate_field("children");
      if (kind) {
        TBX_TRY(result, read_payload(*kind, value));
      } else {
        pending = &value;
      }
    }
  }
  if (!kind) return rec::missing_field("name");
  if (result) return std::move(*result);
  // No payload: only the payload-less members and DateTime (no zone) are complete.
  if (*kind == TypeKind::DateTime) return DataType::datetime();
  if (has_payload(*kind)) return rec::missing_field("children");
  return DataType(*kind);
}

struct DataTypeKind {
  using type = DataType;
  static Result<type> read(const Json& v) { return deserialize_data_type(v); }
  static void debug(rec::DebugWriter& w, const type& t) { write_debug(w, t); }
};

struct FieldMetaKind {
  using type = FieldMeta;
  static Result<type> read(const Json& v) { return deserialize_field_meta(v); }
  static void debug(rec::DebugWriter& w, const type& m) { write_debug(w, m); }
};

constexpr rec::FieldDesc kFieldFields[] = {
    rec::field<&Field::name, rec::Text>("name"),
    rec::field<&Field::data_type, DataTypeKind>("data_type"),
    rec::field<&Field::is_nullable, rec::Boolean>("is_nullable"),
    rec::field<&Field::meta, FieldMetaKind>("meta"),
};
constexpr rec::RecordDesc kField{"Field", "struct Field", kFieldFields};

Result<FieldMeta> read_meta_texts(const Json& v) {
  if (!v.is(Json::Kind::Array)) return rec::invalid_type(v, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(v.as_array().size());
  for (const Json& e : v.as_array()) {
    TBX_TRY(std::string s, rec::Text::read(e));
    texts.push_back(std::move(s));
  }
  return FieldMeta::json_texts(std::move(texts));
}

// ---- Writing.

Json type_json(const DataType& t) {
  Json node = Json::object();
  node.insert("name", Json::string(std::string(kind_name(t.kind()))));
  switch (t.kind()) {
    case TypeKind::Decimal:
      node.insert("children", Json::array({Json::uint(t.precision()), Json::uint(t.scale())}));
      break;
    case TypeKind::Array: node.insert("children", type_json(t.element())); break;
    case TypeKind::Object: node.insert("children", serialize_fields(t.fields())); break;
    case TypeKind::DateTime:
      node.insert("children", t.zone() ? Json::string(*t.zone()) : Json::null());
      break;
    default: break;
  }
  return node;
}

}  // namespace

Result<DataType> deserialize_data_type(const Json& value) {
  if (value.is(Json::Kind::Object)) return read_type_object(value.as_object());
  if (value.is(Json::Kind::Array)) {
    const JsonArray& a = value.as_array();
    if (a.empty()) return rec::invalid_length(0, "adjacently tagged enum DataType");
    TBX_TRY(TypeKind kind, read_type_identifier(a[0]));
    if (a.size() == 1) return rec::invalid_length(1, "adjacently tagged enum DataType");
    TBX_TRY(DataType t, read_payload(kind, a[1]));
    if (a.size() > 2) return rec::invalid_length(a.size(), "2 elements in sequence");
    return t;
  }
  return rec::invalid_type(value, "adjacently tagged enum DataType");
}

Result<Field> deserialize_field(const Json& value) {
  Field f;
  TBX_TRY_VOID(rec::read_value(kField, value, &f));
  return f;
}

Result<FieldMeta> deserialize_field_meta(const Json& value) {
  if (value.is(Json::Kind::String)) {
    TBX_TRY(std::size_t i, rec::read_name(kMetaNames, value));
    if (i == 1) return rec::invalid_type("unit variant", "newtype variant");
    return FieldMeta::none();
  }
  if (value.is(Json::Kind::Object)) {
    const auto& members = value.as_object();
    if (members.size() != 1) return rec::invalid_value("map", "map with a single key");
    const auto& [key, inner] = members[0];
    if (key == "Json") return read_meta_texts(inner);
    // "None" with a unit value, or the unknown-variant and unit messages.
    TBX_TRY(std::size_t i, rec::read_name(kMetaNames, value));
    (void)i;
    return FieldMeta::none();
  }
  return rec::invalid_type(value, "string or map");
}

Result<std::vector<Field>> deserialize_fields(const Json& value) {
  if (!value.is(Json::Kind::Array)) return rec::invalid_type(value, "a sequence");
  std::vector<Field> fields;
  fields.reserve(value.as_array().size());
  for (const Json& e : value.as_array()) {
    TBX_TRY(Field f, deserialize_field(e));
    fields.push_back(std::move(f));
  }
  return fields;
}

Json serialize_data_type(const DataType& t) { return type_json(t); }

Json serialize_field(const Field& f) {
  Json node = Json::object();
  node.insert("name", Json::string(f.name));
  node.insert("data_type", type_json(f.data_type));
  node.insert("is_nullable", Json::boolean(f.is_nullable));
  if (f.meta.kind == FieldMeta::Kind::None) {
    node.insert("meta", Json::string("None"));
  } else {
    JsonArray texts;
    texts.reserve(f.meta.json.size());
    for (const std::string& s : f.meta.json) texts.push_back(Json::string(s));
    Json meta = Json::object();
    meta.insert("Json", Json::array(std::move(texts)));
    node.insert("meta", std::move(meta));
  }
  return node;
}

Json serialize_fields(const std::vector<Field>& fields) {
  JsonArray a;
  a.reserve(fields.size());
  for (const Field& f : fields) a.push_back(serialize_field(f));
  return Json::array(std::move(a));
}

// ---- Debug form.

void write_debug(rec::DebugWriter& w, const DataType& t) {
  switch (t.kind()) {
    case TypeKind::Decimal:
      w.open_tuple("Decimal");
      w.entry();
      w.uint(t.precision());
      w.entry();
      w.uint(t.scale());
      w.close();
      break;
    case TypeKind::Array:
      w.open_tuple("Array");
      w.entry();
      write_debug(w, t.element());
      w.close();
      break;
    case TypeKind::Object:
      w.open_tuple("Object");
      w.entry();
      FieldListKind::debug(w, t.fields());
      w.close();
      break;
    case TypeKind::DateTime:
      w.open_tuple("DateTime");
      w.entry();
      rec::Optional<rec::Text>::debug(w, t.zone());
      w.close();
      break;
    default: w.raw(kind_name(t.kind()));
  }
}

void write_debug(rec::DebugWriter& w, const Field& f) { rec::write_debug(w, kField, &f); }

void write_debug(rec::DebugWriter& w, const FieldMeta& m) {
  if (m.kind == FieldMeta::Kind::None) {
    w.raw("None");
    return;
  }
  w.open_tuple("Json");
  w.entry();
  w.open_list();
  for (const std::string& s : m.json) {
    w.entry();
    w.text(s);
  }
  w.close();
  w.close();
}

void FieldListKind::debug(rec::DebugWriter& w, const type& fields) {
  w.open_list();
  for (const Field& f : fields) {
    w.entry();
    write_debug(w, f);
  }
  w.close();
}

}  // namespace tbx::reader
