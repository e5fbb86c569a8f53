#include "reader/coerce.hpp"

#include <charconv>
#include <string>

#include "deserializer/deserializer.hpp"
#include "jsonlib/json.hpp"
#include "record/messages.hpp"
#include "serializer/serializer.hpp"
#include "util/util.hpp"
#include "jsonlib/number.hpp"

namespace tbx::reader {

namespace {

constexpr std::string_view kNotYetImplemented = "not yet implemented";
constexpr ParseOptions kValueOptions{true, '.', ','};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How the JSON reader names an unexpected value in its invalid-type message (the same texts
// as the record reader's).
std::string describe(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return record::what(jsonlib::Json::boolean(v.as_bool()));
    case ValueKind::Int: return record::what(jsonlib::Json::integer(v.as_int()));
    case ValueKind::Float: return record::what(jsonlib::Json::float64(v.as_float()));
    case ValueKind::String: return record::what(jsonlib::Json::string(std::string(v.as_string())));
    case ValueKind::Array: return record::what(jsonlib::Json::array());
    case ValueKind::Object: return record::what(jsonlib::Json::object());
    default: return record::what(jsonlib::Json::null());
  }
}

// The position of the JSON reader's messages: line from 1, column = bytes read on that line.
Error json_invalid_type(std::string_view text, std::size_t consumed, std::string what, bool want_array) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  std::string message = "invalid type: " + what + (want_array ? ", expected a sequence" : ", expected a map");
  return Error::json(std::move(message), line, consumed - line_start);
}

// The whole text as one JSON array (or object), elements not coerced further.
Result<Value> read_json_container(std::string_view text, bool want_array) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  const char open = want_array ? '[' : '{';
  if (i < text.size() && text[i] == open) return deserializer::from_bytes(text);
  if (i < text.size() && (text[i] == '[' || text[i] == '{'))
    return json_invalid_type(text, i + 1, text[i] == '[' ? "sequence" : "map", want_array);
  std::size_t pos = 0;
  TBX_TRY(Value found, deserializer::read_one(text, pos));
  return json_invalid_type(text, pos, describe(found), want_array);
}

Value int_text(std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return Value::string(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// The compact JSON text of the value, as a String. A failure of that writing is a JsonError.
Result<void> to_json_text(Value& value) {
  std::string text;
  if (auto r = serializer::write_compact(text, value); !r) {
    const Error& e = r.error();
    return e.kind() == error::ErrorKind::JsonError ? e : Error::json(e.message());
  }
  value = Value::string(text);
  return {};
}

Error not_yet_implemented(const Value& value, const DataType& target) {
  std::string text = "not yet implemented: coerce ";
  write_debug(text, value);
  text += " to ";
  write_debug(text, target);
  return Error::custom(std::move(text));
}

}  // namespace

Result<Value> coerce_bytes(std::string_view text, const DataType& target, const ParseOptions& options) {
  if (text.empty() && options.empty_is_null) return Value::null();
  switch (target.kind()) {
    case TypeKind::Null: return Value::null();
    case TypeKind::Bool: {
      bool b = false;
      if (!try_parse_bool(text, b)) return parse_bool(text).error();
      return Value::boolean(b);
    }
    case TypeKind::String: return Value::string(text);
    case TypeKind::Int: {
      std::int64_t i = 0;
      if (NumberStatus st = try_parse_integer(text, options.thousands_separator, i); !st.ok()) return number_error(st);
      return Value::integer(i);
    }
    case TypeKind::Float: {
      double f = 0;
      NumberStatus st = try_parse_float(text, options.thousands_separator, options.decimal_separator, f);
      if (!st.ok()) return number_error(st);
      return Value::float64(f);
    }
    case TypeKind::Array: return read_json_container(text, true);
    case TypeKind::Object: return read_json_container(text, false);
    case TypeKind::Binary:
    case TypeKind::Int128:
    case TypeKind::Decimal:
    case TypeKind::DateTime:
    case TypeKind::Time: return Error::custom(std::string(kNotYetImplemented));
  }
  return Error::custom(std::string(kNotYetImplemented));
}

Result<void> coerce_bytes_into(Value& out, std::string_view text, const DataType& target,
                               const ParseOptions& options) {
  if (text.empty() && options.empty_is_null) {
    out.assign_null();
    return {};
  }
  switch (target.kind()) {
    case TypeKind::String: out.assign_string(text); return {};
    case TypeKind::Int: {
      std::int64_t i = 0;
      if (NumberStatus st = try_parse_integer(text, options.thousands_separator, i); !st.ok()) return number_error(st);
      out.assign_int(i);
      return {};
    }
    case TypeKind::Float: {
      double f = 0;
      NumberStatus st = try_parse_float(text, options.thousands_separator, options.decimal_separator, f);
      if (!st.ok()) return number_error(st);
      out.assign_float(f);
      return {};
    }
    default: {
      TBX_TRY(out, coerce_bytes(text, target, options));
      return {};
    }
  }
}

Result<void> coerce_value(Value& value, const DataType& target, bool deep) {
  const TypeKind t = target.kind();
  if (t == TypeKind::Null) {
    value = Value::null();
    return {};
  }
  switch (value.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Bool:
      if (t == TypeKind::Bool) return {};
      if (t == TypeKind::Int) {
        value = Value::integer(value.as_bool() ? 1 : 0);
        return {};
      }
      if (t == TypeKind::String) {
        value = Value::string(value.as_bool() ? "true" : "false");
        return {};
      }
      break;
    case ValueKind::String:
    case ValueKind::Binary: {
      if (t == TypeKind::String && value.is(ValueKind::String)) return {};
      if (t == TypeKind::Binary && value.is(ValueKind::Binary)) return {};
      TBX_TRY(Value converted, coerce_bytes(value.as_binary_view(), target, kValueOptions));
      value = std::move(converted);
      return {};
    }
    case ValueKind::Int:
      if (t == TypeKind::Int) return {};
      if (t == TypeKind::Float) {
        value = Value::float64(static_cast<double>(value.as_int()));
        return {};
      }
      if (t == TypeKind::String) {
        value = int_text(value.as_int());
        return {};
      }
      break;
    case ValueKind::Int128:
      if (t == TypeKind::Int128) return {};
      if (t == TypeKind::String) {
        char buf[jsonlib::kInt128TextMax];
        value = Value::string(jsonlib::int128_text(buf, value.as_int128()));
        return {};
      }
      break;
    case ValueKind::Decimal:
      if (t == TypeKind::Decimal) return {};
      if (t == TypeKind::String) return to_json_text(value);
      break;
    case ValueKind::DateTime:
      if (t == TypeKind::DateTime) return {};
      if (t == TypeKind::String) return to_json_text(value);
      break;
    case ValueKind::Time:
      if (t == TypeKind::Time) return {};
      if (t == TypeKind::String) return to_json_text(value);
      break;
    case ValueKind::Float:
      if (t == TypeKind::Float) return {};
      if (t == TypeKind::String) {
        std::string text;
        util::write_float_plain(text, value.as_float());
        value = Value::string(text);
        return {};
      }
      break;
    case ValueKind::Array:
      if (t == TypeKind::Array) {
        for (Value& item : value.as_array()) TBX_TRY_VOID(coerce_value(item, target.element(), deep));
        return {};
      }
      if (t == TypeKind::String) return to_json_text(value);
      break;
    case ValueKind::Object:
      if (t == TypeKind::Object) {
        if (!deep) return {};
        Object& members = value.as_object();
        for (const Field& f : target.fields()) {
          if (Value* member = members.find(f.name))
            TBX_TRY_VOID(coerce_value(*member, f.data_type, true));
          else
            members.push_unique(Key(f.name), Value::null());
        }
        return {};
      }
      if (t == TypeKind::String) return to_json_text(value);
      break;
  }
  return not_yet_implemented(value, target);
}

}  // namespace tbx::reader
