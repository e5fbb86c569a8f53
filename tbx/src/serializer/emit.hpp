// The JSON text of a Value written straight into any byte sink (see jsonlib/emit.hpp). The walk
// keeps its own stack, so values nested a million levels deep are written without recursion.
// Errors of the sink come back unchanged; a DateTime that cannot be rendered fails with a
// JsonError holding that failure's text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "jsonlib/emit.hpp"
#include "reader/value.hpp"
#include "util/util.hpp"

namespace tbx::serializer {

namespace detail {

// Decimal, DateTime and Time: rendered into `scratch` and written as a JSON string.
template <class Sink>
Result<void> emit_text_scalar(Sink& out, const reader::Value& v, std::string& scratch) {
  scratch.clear();
  switch (v.kind()) {
    case reader::ValueKind::Decimal: util::write_decimal(scratch, v.decimal_unscaled(), v.decimal_scale()); break;
    case reader::ValueKind::Time: util::write_time(scratch, v.as_time()); break;
    default: {
      auto text = util::format_millis_as_iso8601(v.datetime_millis(), v.datetime_zone());
      if (!text) return Error::json(text.error().display());
      return jsonlib::emit_string(out, *text);
    }
  }
  return jsonlib::emit_string(out, scratch);
}

template <class Sink>
Result<void> emit_binary(Sink& out, std::span<const std::uint8_t> bytes, bool pretty, std::size_t level) {
  if (bytes.empty()) return out.write("[]");
  TBX_TRY_VOID(out.put('['));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) TBX_TRY_VOID(out.put(','));
    if (pretty) TBX_TRY_VOID(jsonlib::emit_newline_indent(out, level + 1));
    TBX_TRY_VOID(jsonlib::emit_uint(out, bytes[i]));
  }
  if (pretty) TBX_TRY_VOID(jsonlib::emit_newline_indent(out, level));
  return out.put(']');
}

}  // namespace detail

// The working storage of emit_value, kept by a caller that writes many values.
struct EmitState {
  struct Frame {
    const reader::Value* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  std::string scratch;
  // With `reuse_keys` (for a caller writing a stream of records, which share their keys), the
  // compact text `"<key>":` of each member of the last top-level object, by position and with
  // the comma before it after the first, so that each key is escaped once.
  bool reuse_keys = false;
  std::vector<std::pair<reader::Key, std::string>> keys;
};

namespace detail {

template <class Sink>
Result<void> emit_top_level_key(Sink& out, const reader::Key& key, std::size_t i, EmitState& state) {
  if (i >= state.keys.size()) state.keys.resize(i + 1);
  auto& [known, text] = state.keys[i];
  if (!known.same_as(key)) {
    known = key;
    text.assign(i > 0 ? "," : "");
    io::StringSink sink(text);
    (void)jsonlib::emit_string(sink, key.view());
    text.push_back(':');
  }
  return out.write(text);
}

}  // namespace detail

// Writes `value` as JSON; `pretty` lays it out with two-space indents starting at `level`.
template <class Sink>
Result<void> emit_value(Sink& out, const reader::Value& value, bool pretty, std::size_t level, EmitState& state) {
  using reader::ValueKind;
  auto& stack = state.stack;
  auto& scratch = state.scratch;
  stack.clear();
  const reader::Value* cur = &value;
  for (;;) {
    switch (cur->kind()) {
      case ValueKind::Null: TBX_TRY_VOID(out.write("null")); break;
      case ValueKind::Bool: TBX_TRY_VOID(out.write(cur->as_bool() ? "true" : "false")); break;
      case ValueKind::String: TBX_TRY_VOID(jsonlib::emit_string(out, cur->as_string())); break;
      case ValueKind::Int: TBX_TRY_VOID(jsonlib::emit_int(out, cur->as_int())); break;
      case ValueKind::Int128: TBX_TRY_VOID(jsonlib::emit_int128(out, cur->as_int128())); break;
      case ValueKind::Float: TBX_TRY_VOID(jsonlib::emit_float(out, cur->as_float())); break;
      case ValueKind::Decimal:
      case ValueKind::DateTime:
      case ValueKind::Time: TBX_TRY_VOID(detail::emit_text_scalar(out, *cur, scratch)); break;
      case ValueKind::Binary:
        TBX_TRY_VOID(detail::emit_binary(out, cur->as_binary(), pretty, level + stack.size()));
        break;
      case ValueKind::Array:
        if (cur->as_array().empty()) {
          TBX_TRY_VOID(out.write("[]"));
        } else {
          TBX_TRY_VOID(out.put('['));
          stack.push_back({cur, 0});
        }
        break;
      case ValueKind::Object:
        if (cur->as_object().empty()) {
          TBX_TRY_VOID(out.write("{}"));
        } else {
          TBX_TRY_VOID(out.put('{'));
          stack.push_back({cur, 0});
        }
        break;
    }
    // Move to the next element or member, closing the containers that are done.
    for (;;) {
      if (stack.empty()) return {};
      EmitState::Frame& f = stack.back();
      const bool is_array = f.node->is(ValueKind::Array);
      const std::size_t size = is_array ? f.node->as_array().size() : f.node->as_object().size();
      if (f.next == size) {
        if (pretty) TBX_TRY_VOID(jsonlib::emit_newline_indent(out, level + stack.size() - 1));
        TBX_TRY_VOID(out.put(is_array ? ']' : '}'));
        stack.pop_back();
        continue;
      }
      if (state.reuse_keys && !pretty && !is_array && stack.size() == 1) {
        const reader::Entry& e = f.node->as_object()[f.next++];
        TBX_TRY_VOID(detail::emit_top_level_key(out, e.key, f.next - 1, state));
        cur = &e.value;
        break;
      }
      if (f.next > 0) TBX_TRY_VOID(out.put(','));
      if (pretty) TBX_TRY_VOID(jsonlib::emit_newline_indent(out, level + stack.size()));
      if (is_array) {
        cur = &f.node->as_array()[f.next++];
      } else {
        const reader::Entry& e = f.node->as_object()[f.next++];
        TBX_TRY_VOID(jsonlib::emit_string(out, e.key.view()));
        TBX_TRY_VOID(out.write(pretty ? std::string_view(": ") : std::string_view(":")));
        cur = &e.value;
      }
      break;
    }
  }
}

template <class Sink>
Result<void> emit_value(Sink& out, const reader::Value& value, bool pretty, std::size_t level = 0) {
  EmitState state;
  return emit_value(out, value, pretty, level, state);
}

}  // namespace tbx::serializer
