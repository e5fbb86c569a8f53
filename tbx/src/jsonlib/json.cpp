#include "jsonlib/json.hpp"

namespace tbx::jsonlib {

Json::Json(const Json& o) : kind_(o.kind_) {
  switch (o.kind_) {
    case Kind::Array: v_ = std::make_unique<JsonArray>(o.as_array()); break;
    case Kind::Object: v_ = std::make_unique<JsonObject>(o.as_object()); break;
    default:
      std::visit(
          [this](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (!std::is_same_v<T, std::unique_ptr<JsonArray>> &&
                          !std::is_same_v<T, std::unique_ptr<JsonObject>>)
              v_ = x;
          },
          o.v_);
  }
}

Json& Json::operator=(const Json& o) {
  if (this != &o) {
    Json tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

Json& Json::operator=(Json&& o) noexcept {
  if (this != &o) {
    Json old(std::move(*this));  // torn down without recursion
    kind_ = o.kind_;
    v_ = std::move(o.v_);
    o.reset();
  }
  return *this;
}

Json::~Json() {
  // Tear down deep documents without recursion.
  if (kind_ != Kind::Array && kind_ != Kind::Object) return;
  std::vector<Json> work;
  auto drain = [&work](Json& j) {
    if (j.kind_ == Kind::Array) {
      for (Json& c : j.as_array())
        if (c.kind_ == Kind::Array || c.kind_ == Kind::Object) work.push_back(std::move(c));
    } else if (j.kind_ == Kind::Object) {
      for (JsonMember& m : j.as_object())
        if (m.second.kind_ == Kind::Array || m.second.kind_ == Kind::Object) work.push_back(std::move(m.second));
    }
  };
  drain(*this);
  while (!work.empty()) {
    Json j = std::move(work.back());
    work.pop_back();
    drain(j);
    j.kind_ = Kind::Null;  // children drained; free the node shallowly
    j.v_ = std::monostate{};
  }
}

const Json* Json::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const JsonMember& m : as_object())
    if (m.first == key) return &m.second;
  return nullptr;
}

void Json::insert(std::string key, Json value) {
  JsonObject& obj = as_object();
  for (JsonMember& m : obj) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  obj.emplace_back(std::move(key), std::move(value));
}

bool operator==(const Json& a, const Json& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Json::Kind::Null: return true;
    case Json::Kind::Bool: return a.as_bool() == b.as_bool();
    case Json::Kind::UInt: return a.as_uint() == b.as_uint();
    case Json::Kind::Int: return a.as_int() == b.as_int();
    case Json::Kind::Float: return a.as_float() == b.as_float();
    case Json::Kind::String: return a.as_string() == b.as_string();
    case Json::Kind::Array: return a.as_array() == b.as_array();
    case Json::Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

}  // namespace tbx::jsonlib
