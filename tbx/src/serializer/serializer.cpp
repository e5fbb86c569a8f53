#include "serializer/serializer.hpp"

#include <limits>
#include <vector>

#include "serializer/emit.hpp"

namespace tbx::serializer {

namespace {

// The output file's failures reach the caller as a JsonError wrapping the I/O error.
Error wrap_io(Error e) {
  const error::IoErrorInfo* io = e.io_info();
  if (io == nullptr || e.kind() != error::ErrorKind::IoError) return e;
  error::JsonErrorInfo info;
  info.is_io = true;
  info.io = *io;
  return Error::json(std::move(info));
}

template <class Sink>
Result<void> write_to(Sink& out, const reader::Value& value, bool pretty, std::size_t level, EmitState& state) {
  auto r = emit_value(out, value, pretty, level, state);
  if (!r) return wrap_io(std::move(r).error());
  return {};
}

template <class Sink>
Result<void> write_to(Sink& out, const reader::Value& value, bool pretty, std::size_t level) {
  EmitState state;
  return write_to(out, value, pretty, level, state);
}

}  // namespace

Result<void> write_compact(std::string& out, const reader::Value& value) {
  io::StringSink sink(out);
  return emit_value(sink, value, false);
}

Result<void> write_compact(io::BufferedOutput& out, const reader::Value& value) {
  return write_to(out, value, false, 0);
}

Result<void> write_compact(io::BufferedOutput& out, const reader::Value& value, EmitState& state) {
  return write_to(out, value, false, 0, state);
}

Result<void> write_pretty(io::BufferedOutput& out, const reader::Value& value, PrettyState& state) {
  return write_to(out, value, true, state.level);
}

Result<void> write_pretty(std::string& out, const reader::Value& value, PrettyState& state) {
  io::StringSink sink(out);
  return emit_value(sink, value, true, state.level);
}

namespace {

Result<jsonlib::Json> scalar_json(const reader::Value& v, std::string& scratch) {
  using jsonlib::Json;
  using reader::ValueKind;
  switch (v.kind()) {
    case ValueKind::Null: return Json::null();
    case ValueKind::Bool: return Json::boolean(v.as_bool());
    case ValueKind::String: return Json::string(std::string(v.as_string()));
    case ValueKind::Int: return Json::integer(v.as_int());
    case ValueKind::Int128: {
      const __int128 i = v.as_int128();
      if (i >= 0 && i <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return Json::uint(static_cast<std::uint64_t>(i));
      if (i < 0 && i >= static_cast<__int128>(std::numeric_limits<std::int64_t>::min()))
        return Json::integer(static_cast<std::int64_t>(i));
      return Error::json("number out of range");
    }
    case ValueKind::Float: {
      const double f = v.as_float();
      return f - f == 0 ? Json::float64(f) : Json::null();
    }
    case ValueKind::Decimal:
      scratch.clear();
      util::write_decimal(scratch, v.decimal_unscaled(), v.decimal_scale());
      return Json::string(scratch);
    case ValueKind::Time:
      scratch.clear();
      util::write_time(scratch, v.as_time());
      return Json::string(scratch);
    case ValueKind::DateTime: {
      auto text = util::format_millis_as_iso8601(v.datetime_millis(), v.datetime_zone());
      if (!text) return Error::json(text.error().display());
      return Json::string(std::move(*text));
    }
    case ValueKind::Binary: {
      jsonlib::JsonArray bytes;
      bytes.reserve(v.as_binary().size());
      for (std::uint8_t b : v.as_binary()) bytes.push_back(Json::uint(b));
      return Json::array(std::move(bytes));
    }
    default: return Json::null();  // containers are handled by the walk
  }
}

}  // namespace

Result<jsonlib::Json> to_json(const reader::Value& value) {
  using jsonlib::Json;
  using reader::ValueKind;
  struct Frame {
    const reader::Value* node;
    std::size_t next;
    Json json;
  };
  auto open = [](const reader::Value& v) {
    Frame f{&v, 0, v.is(ValueKind::Array) ? Json::array() : Json::object()};
    if (v.is(ValueKind::Array)) f.json.as_array().reserve(v.as_array().size());
    else f.json.as_object().reserve(v.as_object().size());
    return f;
  };
  auto is_container = [](const reader::Value& v) { return v.is(ValueKind::Array) || v.is(ValueKind::Object); };
  std::string scratch;
  if (!is_container(value)) return scalar_json(value, scratch);
  std::vector<Frame> stack;
  stack.push_back(open(value));
  for (;;) {
    Frame& f = stack.back();
    const bool is_array = f.node->is(ValueKind::Array);
    const std::size_t size = is_array ? f.node->as_array().size() : f.node->as_object().size();
    if (f.next == size) {
      Json done = std::move(f.json);
      stack.pop_back();
      if (stack.empty()) return done;
      Frame& parent = stack.back();
      if (parent.json.is(Json::Kind::Array)) {
        parent.json.as_array().push_back(std::move(done));
      } else {
        // Object keys are unique already.
        parent.json.as_object().emplace_back(parent.node->as_object()[parent.next - 1].key.str(), std::move(done));
      }
      continue;
    }
    const reader::Value& child =
        is_array ? f.node->as_array()[f.next] : f.node->as_object()[f.next].value;
    ++f.next;
    if (is_container(child)) {
      stack.push_back(open(child));
      continue;
    }
    TBX_TRY(Json j, scalar_json(child, scratch));
    if (is_array) f.json.as_array().push_back(std::move(j));
    else f.json.as_object().emplace_back(f.node->as_object()[f.next - 1].key.str(), std::move(j));
  }
}

}  // namespace tbx::serializer
