#include "record/messages.hpp"

#include <cmath>

#include "jsonlib/number.hpp"
#include "record/debug.hpp"

namespace tbx::record {

using jsonlib::Json;

namespace {

std::string integer_text(const Json& v) {
  return v.is(Json::Kind::UInt) ? std::to_string(v.as_uint()) : std::to_string(v.as_int());
}

}  // namespace

std::string what(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Json::Kind::UInt:
    case Json::Kind::Int: return "integer `" + integer_text(value) + "`";
    case Json::Kind::Float: {
      std::string s = "floating point `";
      double f = value.as_float();
      if (std::isnan(f)) {
        s += "NaN";
      } else if (std::isinf(f)) {
        s += f < 0 ? "-inf" : "inf";
      } else {
        std::size_t start = s.size();
        jsonlib::append_plain_float(s, f);
        if (s.find('.', start) == std::string::npos) s += ".0";
      }
      return s + "`";
    }
    case Json::Kind::String: {
      std::string s = "string ";
      write_debug_string(s, value.as_string());
      return s;
    }
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  return {};
}

std::string names(std::span<const std::string_view> list) {
  std::string s;
  if (list.size() >= 3) s = "one of ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) s += list.size() == 2 ? " or " : ", ";
    s += '`';
    s += list[i];
    s += '`';
  }
  return s;
}

std::string elements(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

Error fail(std::string message) { return Error::custom(std::move(message)); }

Error invalid_type(const Json& value, std::string_view expected) {
  return invalid_type(what(value), expected);
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string s = "invalid type: ";
  s += unexpected;
  s += ", expected ";
  s += expected;
  return fail(std::move(s));
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string s = "invalid value: ";
  s += unexpected;
  s += ", expected ";
  s += expected;
  return fail(std::move(s));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length " + std::to_string(length) + ", expected ";
  s += expected;
  return fail(std::move(s));
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> list) {
  std::string s = "unknown variant `";
  s += text;
  s += "`, expected ";
  s += names(list);
  return fail(std::move(s));
}

Error missing_field(std::string_view name) {
  std::string s = "missing field `";
  s += name;
  s += '`';
  return fail(std::move(s));
}

Error duplicate_field(std::string_view name) {
  std::string s = "duplicate field `";
  s += name;
  s += '`';
  return fail(std::move(s));
}

Error invalid_integer(const Json& integer, std::string_view expected) {
  return invalid_value("integer `" + integer_text(integer) + "`", expected);
}

}  // namespace tbx::record
