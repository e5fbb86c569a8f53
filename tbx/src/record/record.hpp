// Reading records of the command interface from parsed JSON, driven by tables of field
// descriptors, and writing their debug form from the same tables.
//
// A record is a JSON object (keys matched byte for byte, unknown keys ignored unexamined, each
// field's value read as soon as its key is met) or a JSON array of its field values in
// declaration order. Enumerations are a name string or a one-key object naming the value.
// Tagged unions carry their tag in the same object (or as an array's first element).
// Failures are CustomErrors holding the message text; the first failure ends the read.
//
// A record type R is described by `const RecordDesc& record_desc(const R*)` and an enumeration E
// by `const EnumDesc& enum_desc(E)`, both found by argument-dependent lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/error.hpp"
#include "jsonlib/json.hpp"
#include "record/debug.hpp"
#include "record/messages.hpp"

namespace tbx::record {

using jsonlib::Json;

// What an absent field does. Object form: Defaulted and Optional keep the record's default
// (an Optional field may also be null). Array form: only Defaulted fields may be left out at the end.
enum class Presence : std::uint8_t { Required, Defaulted, Optional };

struct FieldDesc {
  std::string_view name;
  Presence presence;
  Result<void> (*read)(const Json& value, void* record);
  void (*debug)(DebugWriter& w, const void* record);
};

struct RecordDesc {
  std::string_view name;       // debug name: "Options", "Convert"
  std::string_view expecting;  // "struct Options", "struct variant Command::Convert"
  std::span<const FieldDesc> fields;
};

struct EnumDesc {
  std::span<const std::string_view> names;        // JSON names, in declaration order
  std::span<const std::string_view> debug_names;  // same order
};

// The members of a record as a tagged union's walk left them: an object's members (without the
// tag member) or an array's elements (without the tag element).
struct Body {
  const jsonlib::JsonObject* object = nullptr;  // object form when set
  std::size_t skip = static_cast<std::size_t>(-1);  // index of the tag member, left out
  std::span<const Json> elements;               // array form
};

Result<void> read_body(const RecordDesc& desc, const Body& body, void* record);
// An object or array; any other value fails with "invalid type: <what>, expected <expecting>".
Result<void> read_value(const RecordDesc& desc, const Json& value, void* record);
void write_debug(DebugWriter& w, const RecordDesc& desc, const void* record);

// An enumeration value: its position.
Result<std::size_t> read_enum(const EnumDesc& desc, const Json& value);
// A name given as a string or a one-key object whose value is null or {}: its position in `names`.
Result<std::size_t> read_name(std::span<const std::string_view> names, const Json& value);

// Unions tagged by a key of their own object.
struct UnionMember {
  std::string_view tag;         // JSON tag
  std::string_view debug_name;  // variant name in the debug form
  bool newtype;                 // debug form Name(<record>); otherwise the record's own form
};

struct UnionDesc {
  std::string_view name;     // "Command"
  std::string_view tag_key;  // "type"
  std::span<const UnionMember> members;
  bool index_tags;           // a non-negative integer selects the member by position
};

struct Tagged {
  std::size_t index;
  Body body;
};

// The member and its body; tag failures come first, then a missing tag.
Result<Tagged> read_tagged(const UnionDesc& desc, const Json& value);

// ---- Field kinds: `type`, `static Result<type> read(const Json&)`, `static void debug(DebugWriter&, const type&)`.

struct Text {
  using type = std::string;
  static Result<type> read(const Json& v);
  static void debug(DebugWriter& w, const type& v) { w.text(v); }
};

struct Boolean {
  using type = bool;
  static Result<type> read(const Json& v);
  static void debug(DebugWriter& w, type v) { w.boolean(v); }
};

struct U64 {
  using type = std::uint64_t;
  static Result<type> read(const Json& v);
  static void debug(DebugWriter& w, type v) { w.uint(v); }
};

struct U8 {
  using type = std::uint8_t;
  static Result<type> read(const Json& v);
  static void debug(DebugWriter& w, type v) { w.uint(v); }
};

// Any JSON number, to the nearest 32-bit float.
struct F32 {
  using type = float;
  static Result<type> read(const Json& v);
  static void debug(DebugWriter& w, type v) { w.f32(v); }
};

template <class K>
struct Optional {
  using type = std::optional<typename K::type>;
  static Result<type> read(const Json& v) {
    if (v.is(Json::Kind::Null)) return type();
    auto r = K::read(v);
    if (!r) return std::move(r).error();
    return type(std::move(*r));
  }
  static void debug(DebugWriter& w, const type& v) {
    if (!v) {
      w.raw("None");
      return;
    }
    w.open_tuple("Some");
    w.entry();
    K::debug(w, *v);
    w.close();
  }
};

template <class E>
struct Enum {
  using type = E;
  static Result<type> read(const Json& v) {
    auto r = read_enum(enum_desc(E{}), v);
    if (!r) return std::move(r).error();
    return static_cast<E>(*r);
  }
  static void debug(DebugWriter& w, type v) { w.raw(enum_desc(E{}).debug_names[static_cast<std::size_t>(v)]); }
};

// The JSON name and the debug name of an enumeration value.
template <class E>
std::string_view name(E v) {
  return enum_desc(E{}).names[static_cast<std::size_t>(v)];
}
template <class E>
std::string_view debug_name(E v) {
  return enum_desc(E{}).debug_names[static_cast<std::size_t>(v)];
}

// ---- Records.

template <class M>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using record = C;
  using type = M;
};

template <auto Member, class Kind>
constexpr FieldDesc field(std::string_view name, Presence presence = Presence::Required) {
  using R = typename member_traits<decltype(Member)>::record;
  return FieldDesc{
      name, presence,
      [](const Json& value, void* record) -> Result<void> {
        auto r = Kind::read(value);
        if (!r) return std::move(r).error();
        static_cast<R*>(record)->*Member = std::move(*r);
        return ok();
      },
      [](DebugWriter& w, const void* record) { Kind::debug(w, static_cast<const R*>(record)->*Member); }};
}

template <class R>
Result<R> read(const Body& body) {
  R record{};
  auto r = read_body(record_desc(static_cast<const R*>(nullptr)), body, &record);
  if (!r) return std::move(r).error();
  return record;
}

template <class R>
Result<R> read(const Json& value) {
  R record{};
  auto r = read_value(record_desc(static_cast<const R*>(nullptr)), value, &record);
  if (!r) return std::move(r).error();
  return record;
}

template <class R>
void write_debug(DebugWriter& w, const R& record) {
  write_debug(w, record_desc(static_cast<const R*>(nullptr)), &record);
}

template <class R>
std::string debug(const R& record, bool pretty = false) {
  std::string out;
  DebugWriter w(out, pretty);
  write_debug(w, record);
  return out;
}

// A record nested as a field.
template <class R>
struct Nested {
  using type = R;
  static Result<type> read(const Json& v) { return record::read<R>(v); }
  static void debug(DebugWriter& w, const type& v) { write_debug(w, v); }
};

// ---- Unions: V derives from `Base`, a std::variant whose alternatives are records.

template <class V, std::size_t... I>
Result<V> read_member(std::size_t index, const Body& body, std::index_sequence<I...>) {
  using Fn = Result<V> (*)(const Body&);
  static constexpr Fn kReaders[] = {[](const Body& b) -> Result<V> {
    using T = std::variant_alternative_t<I, typename V::Base>;
    auto r = read<T>(b);
    if (!r) return std::move(r).error();
    return V(std::in_place_index<I>, std::move(*r));
  }...};
  return kReaders[index](body);
}

template <class V>
Result<V> read_union(const UnionDesc& desc, const Json& value) {
  auto tagged = read_tagged(desc, value);
  if (!tagged) return std::move(tagged).error();
  return read_member<V>(tagged->index, tagged->body,
                        std::make_index_sequence<std::variant_size_v<typename V::Base>>());
}

template <class V>
void write_union_debug(DebugWriter& w, const UnionDesc& desc, const V& value) {
  const UnionMember& m = desc.members[value.index()];
  std::visit(
      [&](const auto& record) {
        if (!m.newtype) {
          write_debug(w, record);
          return;
        }
        w.open_tuple(m.debug_name);
        w.entry();
        write_debug(w, record);
        w.close();
      },
      static_cast<const typename V::Base&>(value));
}

}  // namespace tbx::record
