#include "u8_or_char/u8_or_char.hpp"

#include "record/messages.hpp"

namespace tbx::u8_or_char {

using jsonlib::Json;

Result<std::uint8_t> U8OrCharVisitor::read(const Json& value) {
  if (value.is(Json::Kind::UInt)) {
    if (value.as_uint() > 255) return record::fail("integer out of range");
    return static_cast<std::uint8_t>(value.as_uint());
  }
  if (value.is(Json::Kind::String)) {
    const std::string& s = value.as_string();
    if (s.size() != 1) return record::fail("string length must be 1");
    return static_cast<std::uint8_t>(s[0]);
  }
  return record::invalid_type(value, kExpecting);
}

}  // namespace tbx::u8_or_char
