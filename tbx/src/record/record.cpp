#include "record/record.hpp"

#include <cfloat>
#include <cmath>

namespace tbx::record {

namespace {

std::string with_elements(std::string_view expecting, std::size_t count) {
  std::string s(expecting);
  s += " with ";
  s += elements(count);
  return s;
}

std::string in_sequence(std::size_t count) { return elements(count) + " in sequence"; }

bool is_unit(const Json& v) {
  return v.is(Json::Kind::Null) || (v.is(Json::Kind::Object) && v.as_object().empty());
}

std::optional<std::size_t> find(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return std::nullopt;
}

}  // namespace

Result<void> read_body(const RecordDesc& desc, const Body& body, void* record) {
  const std::size_t k = desc.fields.size();
  if (!body.object) {
    const std::size_t n = body.elements.size();
    std::size_t i = 0;
    for (const FieldDesc& f : desc.fields) {
      if (i < n) {
        TBX_TRY_VOID(f.read(body.elements[i], record));
        ++i;
      } else if (f.presence != Presence::Defaulted) {
        return invalid_length(n, with_elements(desc.expecting, k));
      }
    }
    if (n > k) return invalid_length(n, in_sequence(k));
    return ok();
  }
  std::uint64_t seen = 0;  // no record has more than a handful of fields
  const jsonlib::JsonObject& members = *body.object;
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m == body.skip) continue;
    const auto& [key, value] = members[m];
    for (std::size_t f = 0; f < k; ++f) {
      if (desc.fields[f].name != key) continue;
      if (seen & (std::uint64_t{1} << f)) return duplicate_field(key);
      seen |= std::uint64_t{1} << f;
      TBX_TRY_VOID(desc.fields[f].read(value, record));
      break;
    }
  }
  for (std::size_t f = 0; f < k; ++f)
    if (!(seen & (std::uint64_t{1} << f)) && desc.fields[f].presence == Presence::Required)
      return missing_field(desc.fields[f].name);
  return ok();
}

Result<void> read_value(const RecordDesc& desc, const Json& value, void* record) {
  Body body;
  if (value.is(Json::Kind::Object))
    body.object = &value.as_object();
  else if (value.is(Json::Kind::Array))
    body.elements = value.as_array();
  else
    return invalid_type(value, desc.expecting);
  return read_body(desc, body, record);
}

void write_debug(DebugWriter& w, const RecordDesc& desc, const void* record) {
  w.open_struct(desc.name);
  for (const FieldDesc& f : desc.fields) {
    w.field(f.name);
    f.debug(w, record);
  }
  w.close();
}

Result<std::size_t> read_name(std::span<const std::string_view> names, const Json& value) {
  if (value.is(Json::Kind::String)) {
    auto i = find(names, value.as_string());
    if (!i) return unknown_variant(value.as_string(), names);
    return *i;
  }
  if (value.is(Json::Kind::Object)) {
    const auto& members = value.as_object();
    if (members.size() != 1) return invalid_value("map", "map with a single key");
    auto i = find(names, members[0].first);
    if (!i) return unknown_variant(members[0].first, names);
    if (!is_unit(members[0].second)) return invalid_type(members[0].second, "unit");
    return *i;
  }
  return invalid_type(value, "string or map");
}

Result<std::size_t> read_enum(const EnumDesc& desc, const Json& value) { return read_name(desc.names, value); }

Result<Tagged> read_tagged(const UnionDesc& desc, const Json& value) {
  auto resolve = [&](const Json& tag) -> Result<std::size_t> {
    const std::size_t count = desc.members.size();
    if (tag.is(Json::Kind::String)) {
      for (std::size_t i = 0; i < count; ++i)
        if (desc.members[i].tag == tag.as_string()) return i;
      std::string list = "unknown variant `" + tag.as_string() + "`, expected ";
      std::vector<std::string_view> tags;
      for (const UnionMember& m : desc.members) tags.push_back(m.tag);
      return fail(list + names(tags));
    }
    if (desc.index_tags && tag.is(Json::Kind::UInt)) {
      if (tag.as_uint() < count) return static_cast<std::size_t>(tag.as_uint());
      return invalid_integer(tag, "variant index 0 <= i < " + std::to_string(count));
    }
    return invalid_type(tag, "variant identifier");
  };
  Tagged out{0, {}};
  if (value.is(Json::Kind::Object)) {
    const auto& members = value.as_object();
    bool found = false;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (members[m].first != desc.tag_key) continue;
      if (found) return duplicate_field(desc.tag_key);
      TBX_TRY(out.index, resolve(members[m].second));
      out.body.skip = m;
      found = true;
    }
    if (!found) return missing_field(desc.tag_key);
    out.body.object = &members;
    return out;
  }
  if (value.is(Json::Kind::Array)) {
    const auto& elements = value.as_array();
    if (elements.empty()) return missing_field(desc.tag_key);
    TBX_TRY(out.index, resolve(elements[0]));
    out.body.elements = std::span<const Json>(elements).subspan(1);
    return out;
  }
  return invalid_type(value, std::string("internally tagged enum ") + std::string(desc.name));
}

Result<std::string> Text::read(const Json& v) {
  if (!v.is(Json::Kind::String)) return invalid_type(v, "a string");
  return v.as_string();
}

Result<bool> Boolean::read(const Json& v) {
  if (!v.is(Json::Kind::Bool)) return invalid_type(v, "a boolean");
  return v.as_bool();
}

Result<std::uint64_t> U64::read(const Json& v) {
  if (v.is(Json::Kind::UInt)) return v.as_uint();
  if (v.is(Json::Kind::Int)) return invalid_integer(v, "u64");
  return invalid_type(v, "u64");
}

Result<std::uint8_t> U8::read(const Json& v) {
  if (v.is(Json::Kind::UInt) && v.as_uint() <= 255) return static_cast<std::uint8_t>(v.as_uint());
  if (v.is(Json::Kind::UInt) || v.is(Json::Kind::Int)) return invalid_integer(v, "u8");
  return invalid_type(v, "u8");
}

Result<float> F32::read(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::UInt: return static_cast<float>(v.as_uint());
    case Json::Kind::Int: return static_cast<float>(v.as_int());
    case Json::Kind::Float: {
      // Round to nearest like the hardware does, without an out-of-range conversion.
      double d = v.as_float();
      if (std::fabs(d) > FLT_MAX) {
        float big = std::fabs(d) >= 0x1.ffffffp+127 ? INFINITY : FLT_MAX;
        return d < 0 ? -big : big;
      }
      return static_cast<float>(d);
    }
    default: return invalid_type(v, "f32");
  }
}

}  // namespace tbx::record
