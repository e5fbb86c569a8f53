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
  // keys of the last top-level object and their compact texts `{"<key>":` for the first and
  // `,"<key>":` for the others, end to end in `key_text`, so that each key is escaped once per
  // stream. Key i's text ends at key_ends[i]; spare bytes after the last let any of them be
  // copied in whole blocks of 16.
  bool reuse_keys = false;
  std::vector<reader::Key> keys;
  std::vector<std::uint32_t> key_ends;
  std::string key_text;
};

namespace detail {

// How far past the end of its own text a write into a record's room may reach: keys, short
// strings and literals are moved in fixed-size blocks, and the room asked for includes this much.
inline constexpr std::size_t kSlack = 32;

// Makes the state's key texts those of `record`, whose keys are not a prefix of the last one's.
[[gnu::noinline]] inline void plan_keys(const reader::Object& record, EmitState& state) {
  state.keys.clear();
  state.key_ends.clear();
  state.key_text.clear();
  io::StringSink sink(state.key_text);
  for (std::size_t i = 0; i < record.size(); ++i) {
    state.keys.push_back(record[i].key);
    state.key_text.push_back(i == 0 ? '{' : ',');
    (void)jsonlib::emit_string(sink, record[i].key.view());
    state.key_text.push_back(':');
    state.key_ends.push_back(static_cast<std::uint32_t>(state.key_text.size()));
  }
  state.key_text.append(16, ' ');
}

// Copies a key text whose source has 16 readable bytes past its end, in blocks of 16; gives its end.
inline char* put_key(char* p, const char* text, std::size_t n) {
  for (std::size_t k = 0; k < n; k += 16) std::memcpy(p + k, text + k, 16);
  return p + n;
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

// The bytes of a short text such as a literal at `p` without a library call; gives their end.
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

// Room that put_scalar needs for `v` (less kSlack), or 0 for the kinds it leaves to the general
// walk. A table rather than a switch: this runs once per member, and an indirect jump there
// mispredicts.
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

// The literal of a String kept inside its Value (see Value::kInlineBytes) when it needs no
// escape: all the bytes it may hold are moved and checked at once. Gives its end, or nullptr
// when an escape is needed.
inline char* put_inline_plain_string(char* p, std::string_view text) {
#if defined(__SSE2__)
  static_assert(reader::Value::kInlineBytes > 16 && reader::Value::kInlineBytes <= 24);
  const char* s = text.data();
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  std::uint64_t tail;
  std::memcpy(&tail, s + reader::Value::kInlineBytes - 8, 8);
  p[0] = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1), head);
  std::memcpy(p + 1 + reader::Value::kInlineBytes - 8, &tail, 8);
  const unsigned tail_mask =
      jsonlib::string_special_mask(_mm_cvtsi64_si128(static_cast<long long>(tail))) & 0xff;
  const unsigned mask = jsonlib::string_special_mask(head) | tail_mask << (reader::Value::kInlineBytes - 8);
  if ((mask & ((1u << text.size()) - 1)) != 0) return nullptr;
  p[1 + text.size()] = '"';
  return p + text.size() + 2;
#else
  (void)p;
  (void)text;
  return nullptr;
#endif
}

// The JSON text of a Null, Bool, Int, Float or String at `p`, which has scalar_room(v) + kSlack
// bytes; gives its end.
[[gnu::always_inline]] inline char* put_scalar(char* p, const reader::Value& v) {
  switch (v.kind()) {
    case reader::ValueKind::Null: return put_bytes(p, "null");
    case reader::ValueKind::Bool: return put_bytes(p, v.as_bool() ? "true" : "false");
    case reader::ValueKind::Int: return jsonlib::put_int(p, v.as_int());
    case reader::ValueKind::Float: {
      const double f = v.as_float();
      if (!(f - f == 0)) return put_bytes(p, "null");
      return p + jsonlib::format_json_float(p, f, v.float_decimal());
    }
    default: {
      const std::string_view text = v.as_string();
      if (v.bytes_inline()) {
        if (char* end = put_inline_plain_string(p, text)) return end;
      }
      return jsonlib::detail::put_string(p, text);
    }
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
// `,"<key>":` comes from the state. Scalars of the common kinds go with their keys straight into
// room lent by the sink, checked member by member against what it has at hand (the whole record
// usually); the general walk writes the other values.
template <class Sink>
Result<void> emit_record(Sink& out, const reader::Object& record, EmitState& state) {
  const std::size_t n = record.size();
  if (n == 0) return out.write("{}");
  // The state's keys, read again when a key of this record makes them anew.
  const reader::Key* keys = state.keys.data();
  std::size_t known = state.keys.size();
  const char* key_text = state.key_text.data();
  const std::uint32_t* key_ends = state.key_ends.data();
  auto check_key = [&](std::size_t i) {
    if (i < known && record[i].key.same_as(keys[i])) [[likely]]
      return;
    plan_keys(record, state);
    keys = state.keys.data();
    known = state.keys.size();
    key_text = state.key_text.data();
    key_ends = state.key_ends.data();
  };
  if constexpr (!jsonlib::LendsRoom<Sink>) {
    std::uint32_t key_begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
      check_key(i);
      TBX_TRY_VOID(out.write(std::string_view(key_text + key_begin, key_ends[i] - key_begin)));
      key_begin = key_ends[i];
      TBX_TRY_VOID(emit_tree(out, record[i].value, false, 0, state));
    }
    return out.put('}');
  } else {
    // Lent room: [start, p) written and not committed yet, [p, end) free.
    char* start = nullptr;
    char* p = nullptr;
    char* end = nullptr;
    std::uint32_t key_begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
      check_key(i);
      const char* const key = key_text + key_begin;
      const std::size_t key_size = key_ends[i] - key_begin;
      key_begin = key_ends[i];
      const reader::Value& value = record[i].value;
      const std::size_t value_room = scalar_room(value);
      const std::size_t need = key_size + value_room + 1 + kSlack;  // 1 for the closing brace
      if (value_room != 0 && need <= Sink::kCapacity) {
        if (need > static_cast<std::size_t>(end - p)) [[unlikely]] {
          if (start != nullptr) out.commit(static_cast<std::size_t>(p - start));
          TBX_TRY(start, out.reserve(need));
          p = start;
          end = start + out.available();
        }
        p = put_scalar(put_key(p, key, key_size), value);
        continue;
      }
      if (start != nullptr) {
        out.commit(static_cast<std::size_t>(p - start));
        start = p = end = nullptr;
      }
      TBX_TRY_VOID(out.write(std::string_view(key, key_size)));
      TBX_TRY_VOID(emit_tree(out, value, false, 0, state));
    }
    if (start == nullptr) return out.put('}');
    *p++ = '}';
    out.commit(static_cast<std::size_t>(p - start));
    return {};
  }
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
