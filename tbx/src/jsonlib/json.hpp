// Json: an in-memory JSON document. Numbers keep the kind their text had: an integer literal
// that fits in 64 bits is UInt (non-negative) or Int (negative); every other number is Float.
// Object members keep insertion order; a repeated key keeps its first position and last value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tbx::jsonlib {

class Json;
using JsonArray = std::vector<Json>;
using JsonMember = std::pair<std::string, Json>;
using JsonObject = std::vector<JsonMember>;

class Json {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

  Json() = default;
  static Json null() { return Json(); }
  static Json boolean(bool b) { return Json(Kind::Bool, b); }
  static Json uint(std::uint64_t u) { return Json(Kind::UInt, u); }
  static Json integer(std::int64_t i) {  // UInt when not negative
    return i >= 0 ? Json(Kind::UInt, static_cast<std::uint64_t>(i)) : Json(Kind::Int, i);
  }
  static Json float64(double f) { return Json(Kind::Float, f); }
  static Json string(std::string s) { return Json(Kind::String, std::move(s)); }
  static Json array(JsonArray a = {}) { return Json(Kind::Array, std::make_unique<JsonArray>(std::move(a))); }
  static Json object(JsonObject o = {}) {
    return Json(Kind::Object, std::make_unique<JsonObject>(std::move(o)));
  }

  Json(const Json& o);
  // A moved-from document is null.
  Json(Json&& o) noexcept : kind_(o.kind_), v_(std::move(o.v_)) { o.reset(); }
  Json& operator=(const Json& o);
  Json& operator=(Json&& o) noexcept;
  ~Json();

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return *std::get<std::unique_ptr<JsonArray>>(v_); }
  JsonArray& as_array() { return *std::get<std::unique_ptr<JsonArray>>(v_); }
  const JsonObject& as_object() const { return *std::get<std::unique_ptr<JsonObject>>(v_); }
  JsonObject& as_object() { return *std::get<std::unique_ptr<JsonObject>>(v_); }

  // Object member lookup (nullptr when absent or not an object).
  const Json* find(std::string_view key) const;
  // Inserts or replaces a member of an object (a present key keeps its position).
  void insert(std::string key, Json value);

  friend bool operator==(const Json& a, const Json& b);

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                               std::unique_ptr<JsonArray>, std::unique_ptr<JsonObject>>;
  void reset() {
    kind_ = Kind::Null;
    v_ = std::monostate{};
  }
  template <class T>
  Json(Kind k, T&& v) : kind_(k), v_(std::forward<T>(v)) {}
  Kind kind_ = Kind::Null;
  Storage v_;
};

}  // namespace tbx::jsonlib
