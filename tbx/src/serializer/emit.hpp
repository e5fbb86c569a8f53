// The JSON text of a Value written straight into any byte sink (see jsonlib/emit.hpp). The walk
// keeps its own stack, so values nested a million levels deep are written without recursion.
// Errors of the sink come back unchanged; a DateTime that cannot be rendered fails with a
// JsonError holding that failure's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Makes the text of top_level_key anew, for a key that is not the last record's at `i`.
[[gnu::noinline]] inline const std::string& new_top_level_key(const reader::Key& key, std::size_t i,
                                                               EmitState& state) {
  if (i >= state.keys.size()) state.keys.resize(i + 1);
  auto& [known, text] = state.keys[i];
  known = key;
  text.clear();
  if (i > 0) text.push_back(',');
  io::StringSink sink(text);
  (void)jsonlib::emit_string(sink, key.view());
  text.push_back(':');
  return text;
}

// The text `,"<key>":` (no comma for the first member) of the record's member at `i`.
inline const std::string& top_level_key(const reader::Key& key, std::size_t i, EmitState& state) {
  if (i < state.keys.size() && state.keys[i].first.same_as(key)) return state.keys[i].second;
  return new_top_level_key(key, i, state);
}

// Copies [0, H) and [n - H, n) of `s` (H <= n <= 2 * H) to `p`: all of it, in fixed-size moves.
template <std::size_t H>
void copy_halves(char* p, const char* s, std::size_t n) {
  char head[H], tail[H];
  std::memcpy(head, s, H);
  std::memcpy(tail, s + n - H, H);
  std::memcpy(p, head, H);
  std::memcpy(p + n - H, tail, H);
}

// The bytes of a short text such as a key at `p` without a library call; gives their end.
inline char* put_bytes(char* p, std::string_view text) {
  const std::size_t n = text.size();
  if (n > 32) std::memcpy(p, text.data(), n);
  else if (n >= 16) copy_halves<16>(p, text.data(), n);
  else if (n >= 8) copy_halves<8>(p, text.data(), n);
  else if (n >= 4) copy_halves<4>(p, text.data(), n);
  else
    for (std::size_t i = 0; i < n; ++i) p[i] = text[i];
  return p + n;
}

// Room that put_scalar needs for `v`, or 0 for the kinds it leaves to the general walk. A table
// rather than a switch: this runs once per member, and an indirect jump there mispredicts.
inline std::size_t scalar_room(const reader::Value& v) {
  using reader::ValueKind;
  static constexpr auto kRoom = [] {
    std::array<std::uint8_t, static_cast<std::size_t>(ValueKind::Binary) + 1> room{};
    room[static_cast<std::size_t>(ValueKind::Null)] = 4;
    room[static_cast<std::size_t>(ValueKind::Bool)] = 5;
    room[static_cast<std::size_t>(ValueKind::String)] = 2;  // and 6 per byte
    room[static_cast<std::size_t>(ValueKind::Int)] = jsonlib::kIntTextMax;
    room[static_cast<std::size_t>(ValueKind::Float)] = jsonlib::kJsonFloatMax;
    return room;
  }();
  std::size_t room = kRoom[static_cast<std::size_t>(v.kind())];
  if (v.is(ValueKind::String)) room += 6 * v.as_string().size();
  return room;
}

// The JSON text of a Null, Bool, Int, Float or String at `p`; gives its end.
inline char* put_scalar(char* p, const reader::Value& v) {
  switch (v.kind()) {
    case reader::ValueKind::Null: return put_bytes(p, "null");
    case reader::ValueKind::Bool: return put_bytes(p, v.as_bool() ? "true" : "false");
    case reader::ValueKind::Int: return jsonlib::put_int(p, v.as_int());
    case reader::ValueKind::Float: {
      const double f = v.as_float();
      if (!(f - f == 0)) return put_bytes(p, "null");
      return p + jsonlib::format_json_float(p, f);
    }
    default: return jsonlib::detail::put_string(p, v.as_string());
  }
}

// The general walk: any value, compact or pretty, every key escaped where it is written.
template <class Sink>
Result<void> emit_tree(Sink& out, const reader::Value& value, bool pretty, std::size_t level, EmitState& state) {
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

// Compact text of a record whose keys the last record most likely had too: each member's
// `,"<key>":` comes from the state. When every value is a scalar of the common kinds, the whole
// record goes into one piece of room lent by the sink; otherwise each such member goes into
// room of its own, and the general walk writes the others.
template <class Sink>
Result<void> emit_record(Sink& out, const reader::Object& record, EmitState& state) {
  if constexpr (jsonlib::LendsRoom<Sink>) {
    std::size_t room = 2;
    for (std::size_t i = 0; i < record.size() && room <= Sink::kCapacity; ++i) {
      const std::size_t value_room = scalar_room(record[i].value);
      room += top_level_key(record[i].key, i, state).size() + (value_room != 0 ? value_room : Sink::kCapacity);
    }
    if (room <= Sink::kCapacity) {
      TBX_TRY(char* const start, out.reserve(room));
      char* p = start;
      *p++ = '{';
      for (std::size_t i = 0; i < record.size(); ++i) p = put_scalar(put_bytes(p, state.keys[i].second), record[i].value);
      *p++ = '}';
      out.commit(static_cast<std::size_t>(p - start));
      return {};
    }
  }
  TBX_TRY_VOID(out.put('{'));
  for (std::size_t i = 0; i < record.size(); ++i) {
    const reader::Entry& e = record[i];
    const std::string& key = top_level_key(e.key, i, state);
    if constexpr (jsonlib::LendsRoom<Sink>) {
      const std::size_t value_room = scalar_room(e.value);
      if (value_room != 0 && key.size() + value_room <= Sink::kCapacity) {
        TBX_TRY(char* const start, out.reserve(key.size() + value_room));
        out.commit(static_cast<std::size_t>(put_scalar(put_bytes(start, key), e.value) - start));
        continue;
      }
    }
    TBX_TRY_VOID(out.write(key));
    TBX_TRY_VOID(emit_tree(out, e.value, false, 0, state));
  }
  return out.put('}');
}

}  // namespace detail

// Writes `value` as JSON; `pretty` lays it out with two-space indents starting at `level`.
template <class Sink>
Result<void> emit_value(Sink& out, const reader::Value& value, bool pretty, std::size_t level, EmitState& state) {
  if (state.reuse_keys && !pretty && value.is(reader::ValueKind::Object))
    return detail::emit_record(out, value.as_object(), state);
  return detail::emit_tree(out, value, pretty, level, state);
}

template <class Sink>
Result<void> emit_value(Sink& out, const reader::Value& value, bool pretty, std::size_t level = 0) {
  EmitState state;
  return emit_value(out, value, pretty, level, state);
}

}  // namespace tbx::serializer
