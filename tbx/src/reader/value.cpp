#include "error/error.hpp"
#include "reader/value.hpp"

#include <cmath>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "jsonlib/number.hpp"
#include "reader/bigint.hpp"

namespace tbx::reader {

struct DecimalRep {
  BigInt unscaled;
};

namespace {

constexpr std::string_view kKindNames[] = {
    "Null", "Bool", "String", "Int", "Int128", "Decimal", "DateTime", "Time", "Float", "Array", "Object", "Binary",
};

std::size_t hash_bytes(std::string_view s) {
  // FNV-1a: keys are short and hashed once.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

bool is_container(const Value& v) { return v.is(ValueKind::Array) || v.is(ValueKind::Object); }

bool is_nonempty_container(const Value& v) {
  if (v.is(ValueKind::Array)) return !v.as_array().empty();
  if (v.is(ValueKind::Object)) return !v.as_object().empty();
  return false;
}

}  // namespace

std::string_view kind_name(ValueKind kind) { return kKindNames[static_cast<int>(kind)]; }

SharedBytes* SharedBytes::allocate(std::string_view bytes, std::size_t capacity) {
  void* mem = std::malloc(offsetof(SharedBytes, data_) + capacity + 1);
  if (!mem) throw std::bad_alloc();
  auto* p = static_cast<SharedBytes*>(mem);
  p->refs_ = 1;
  p->size_ = bytes.size();
  p->capacity_ = capacity;
  p->hash_ = 0;
  if (!bytes.empty()) std::memcpy(p->data_, bytes.data(), bytes.size());
  p->data_[bytes.size()] = '\0';
  return p;
}

SharedBytes* SharedBytes::make(std::string_view bytes) {
  // A quarter more, in steps of 16: a column's next text of about the same length fits.
  const std::size_t n = bytes.size();
  const std::size_t room = n < (std::size_t{1} << 20) ? (n + n / 4 + 15) & ~std::size_t{15} : n;
  return allocate(bytes, room);
}

SharedBytes* SharedBytes::make_key(std::string_view bytes) {
  SharedBytes* p = allocate(bytes, bytes.size());
  p->hash_ = hash_bytes(bytes);
  return p;
}

void SharedBytes::destroy() { std::free(this); }

// ---- Value construction ----

Value Value::boolean(bool b) {
  Value v;
  v.w_.kind = ValueKind::Bool;
  v.w_.a.u = 0;
  v.w_.a.b = b;
  return v;
}

Value Value::make_bytes(ValueKind kind, std::string_view bytes) {
  Value v;
  if (bytes.size() <= kInline) {
    v.s_.kind = kind;
    v.s_.len = static_cast<std::uint8_t>(bytes.size());
    copy_inline(v.s_.data, bytes.data(), bytes.size());
  } else {
    v.w_.a.shared = SharedBytes::make(bytes);
    v.w_.kind = kind;
    v.w_.len = kHeapFlag;
  }
  return v;
}

Value Value::string(std::string_view text) { return make_bytes(ValueKind::String, text); }
Value Value::binary(std::string_view bytes) { return make_bytes(ValueKind::Binary, bytes); }
Value Value::binary(std::span<const std::uint8_t> bytes) {
  return make_bytes(ValueKind::Binary,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.w_.kind = ValueKind::Int;
  v.w_.a.i = i;
  return v;
}

Value Value::int128(tbx::int128 i) {
  Value v;
  v.w_.kind = ValueKind::Int128;
  auto u = static_cast<unsigned __int128>(i);
  v.w_.a.u = static_cast<std::uint64_t>(u);
  v.w_.b.u = static_cast<std::uint64_t>(u >> 64);
  return v;
}

Value Value::decimal(const BigInt& unscaled, std::uint8_t precision, std::uint8_t scale) {
  return decimal(BigInt(unscaled), precision, scale);
}

Value Value::decimal(BigInt&& unscaled, std::uint8_t precision, std::uint8_t scale) {
  Value v;
  v.w_.a.decimal = new DecimalRep{std::move(unscaled)};
  v.w_.kind = ValueKind::Decimal;
  v.w_.aux[0] = precision;
  v.w_.aux[1] = scale;
  return v;
}

Value Value::datetime(std::int64_t millis, std::optional<std::string_view> zone) {
  Value v;
  v.w_.a.i = millis;
  v.w_.b.shared = zone ? SharedBytes::make(*zone) : nullptr;
  v.w_.kind = ValueKind::DateTime;
  return v;
}

Value Value::time(std::int64_t nanos) {
  Value v;
  v.w_.kind = ValueKind::Time;
  v.w_.a.i = nanos;
  return v;
}

Value Value::float64(double f) {
  Value v;
  v.assign_float(f);
  return v;
}

Value Value::array(Array elements) {
  Value v;
  v.w_.a.array = new Array(std::move(elements));
  v.w_.kind = ValueKind::Array;
  return v;
}

Value Value::object(Object entries) {
  Value v;
  v.w_.a.object = new Object(std::move(entries));
  v.w_.kind = ValueKind::Object;
  return v;
}

Value Value::object() { return object(Object()); }

const BigInt& Value::decimal_unscaled() const { return w_.a.decimal->unscaled; }

// ---- copying and destruction without recursion ----

class ValueOps {
 public:
  struct Job {
    const Value* src;
    Value* dst;
  };

  // Copies everything but the children of containers; a container child becomes an empty
  // container of its kind and is queued.
  static void copy_node(const Value& src, Value& dst, std::vector<Job>& work) {
    switch (src.kind()) {
      case ValueKind::Array: {
        const Array& from = *src.w_.a.array;
        auto* to = new Array(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) copy_child(from[i], (*to)[i], work);
        dst.w_.a.array = to;
        dst.w_.kind = ValueKind::Array;
        break;
      }
      case ValueKind::Object: {
        const Object& from = *src.w_.a.object;
        auto* to = new Object();
        to->entries_.resize(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
          to->entries_[i].key = from.entries_[i].key;
          copy_child(from.entries_[i].value, to->entries_[i].value, work);
        }
        dst.w_.a.object = to;
        dst.w_.kind = ValueKind::Object;
        break;
      }
      default: copy_scalar(src, dst);
    }
  }

  static void copy_child(const Value& src, Value& dst, std::vector<Job>& work) {
    if (is_nonempty_container(src)) {
      work.push_back({&src, &dst});
    } else if (is_container(src)) {
      dst = src.is(ValueKind::Array) ? Value::array() : Value::object();
    } else {
      copy_scalar(src, dst);
    }
  }

  // dst is Null on entry.
  static void copy_scalar(const Value& src, Value& dst) {
    std::memcpy(static_cast<void*>(&dst), &src, sizeof(Value));
    switch (src.kind()) {
      case ValueKind::String:
      case ValueKind::Binary:
        if (src.s_.len == Value::kHeapFlag) src.w_.a.shared->retain();
        break;
      case ValueKind::DateTime:
        if (src.w_.b.shared) src.w_.b.shared->retain();
        break;
      case ValueKind::Decimal: dst.w_.a.decimal = new DecimalRep(*src.w_.a.decimal); break;
      default: break;
    }
  }

  static void copy(const Value& src, Value& dst) {
    std::vector<Job> work;
    copy_node(src, dst, work);
    while (!work.empty()) {
      Job j = work.back();
      work.pop_back();
      copy_node(*j.src, *j.dst, work);
    }
  }

  // Deletes a container node whose children hold no non-empty containers.
  static bool has_deep_children(const Value& v) {
    if (v.is(ValueKind::Array)) {
      for (const Value& c : *v.w_.a.array)
        if (is_nonempty_container(c)) return true;
    } else {
      for (const Entry& e : v.w_.a.object->entries_)
        if (is_nonempty_container(e.value)) return true;
    }
    return false;
  }

  static void delete_node(Value& v) {
    if (v.is(ValueKind::Array)) {
      delete v.w_.a.array;
    } else {
      delete v.w_.a.object;
    }
    v.s_.kind = ValueKind::Null;
  }

  static void destroy(Value& self) {
    if (!has_deep_children(self)) {
      delete_node(self);
      return;
    }
    std::vector<Value> work;
    work.push_back(std::move(self));
    while (!work.empty()) {
      Value v = std::move(work.back());
      work.pop_back();
      if (v.is(ValueKind::Array)) {
        for (Value& c : *v.w_.a.array)
          if (is_nonempty_container(c)) work.push_back(std::move(c));
      } else {
        for (Entry& e : v.w_.a.object->entries_)
          if (is_nonempty_container(e.value)) work.push_back(std::move(e.value));
      }
      // v now holds only shallow children and is freed on leaving the scope.
    }
  }
};

void Value::release_slow() {
  if (kind() == ValueKind::Decimal) {
    delete w_.a.decimal;
    return;
  }
  ValueOps::destroy(*this);
}

Value::Value(const Value& o) {
  s_.kind = ValueKind::Null;
  ValueOps::copy(o, *this);
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

// ---- equality ----

namespace {

bool scalar_equal(const Value& a, const Value& b) {
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::String: return a.as_string() == b.as_string();
    case ValueKind::Binary: return a.as_binary_view() == b.as_binary_view();
    case ValueKind::Int: return a.as_int() == b.as_int();
    case ValueKind::Int128: return a.as_int128() == b.as_int128();
    case ValueKind::Decimal:
      return a.decimal_precision() == b.decimal_precision() && a.decimal_scale() == b.decimal_scale() &&
             a.decimal_unscaled() == b.decimal_unscaled();
    case ValueKind::DateTime: return a.datetime_millis() == b.datetime_millis() && a.datetime_zone() == b.datetime_zone();
    case ValueKind::Time: return a.as_time() == b.as_time();
    case ValueKind::Float: return a.as_float() == b.as_float();
    default: return false;
  }
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work;
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    if (x->is(ValueKind::Array)) {
      const Array& xs = x->as_array();
      const Array& ys = y->as_array();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) work.emplace_back(&xs[i], &ys[i]);
    } else if (x->is(ValueKind::Object)) {
      const Object& xs = x->as_object();
      const Object& ys = y->as_object();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!(xs[i].key == ys[i].key)) return false;
        work.emplace_back(&xs[i].value, &ys[i].value);
      }
    } else if (!scalar_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].key == b[i].key) || !(a[i].value == b[i].value)) return false;
  }
  return true;
}

// ---- Object ----

struct Object::Index {
  struct Hash {
    std::size_t operator()(std::string_view s) const { return hash_bytes(s); }
  };
  std::unordered_map<std::string_view, std::size_t, Hash> pos;
};

void Object::IndexDeleter::operator()(Index* p) const { delete p; }

namespace {
constexpr std::size_t kIndexThreshold = 24;
}

Object::Object(const Object& o) {
  // Each value copy is itself non-recursive.
  entries_.reserve(o.entries_.size());
  for (const Entry& e : o.entries_) entries_.push_back(Entry{e.key, e.value});
}

Object& Object::operator=(const Object& o) {
  if (this != &o) {
    Object tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;

std::vector<Entry>& Object::entries_mut() {
  index_.reset();
  return entries_;
}

Object::~Object() {
  // Values nested in the entries are torn down without recursion by Value's destructor.
}

void Object::clear() {
  entries_.clear();
  index_.reset();
}

void Object::build_index() const {
  index_.reset(new Index());
  index_->pos.reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->pos.emplace(entries_[i].key.view(), i);
}

std::size_t Object::index_of(std::string_view key) const {
  if (entries_.size() < kIndexThreshold) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].key.view() == key) return i;
    return npos;
  }
  if (!index_) build_index();
  auto it = index_->pos.find(key);
  return it == index_->pos.end() ? npos : it->second;
}

const Value* Object::find(std::string_view key) const {
  std::size_t i = index_of(key);
  return i == npos ? nullptr : &entries_[i].value;
}

Value* Object::find(std::string_view key) {
  std::size_t i = index_of(key);
  return i == npos ? nullptr : &entries_[i].value;
}

void Object::insert(Key key, Value value) {
  std::size_t i = index_of(key.view());
  if (i != npos) {
    entries_[i].value = std::move(value);
    return;
  }
  push_unique(std::move(key), std::move(value));
}

void Object::push_unique(Key key, Value value) {
  entries_.push_back(Entry{std::move(key), std::move(value)});
  if (index_) index_->pos.emplace(entries_.back().key.view(), entries_.size() - 1);
}

// ---- debug form ----

namespace {

void debug_string(std::string& out, std::string_view s) { error::append_debug_string(out, s); }

void debug_float(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
  } else if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
  } else {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.17g", f);
    // Shortest form that round-trips.
    for (int prec = 1; prec <= 17; ++prec) {
      n = std::snprintf(buf, sizeof buf, "%.*g", prec, f);
      if (std::strtod(buf, nullptr) == f) break;
    }
    std::string_view s(buf, static_cast<std::size_t>(n));
    out += s;
    if (s.find_first_of(".eEn") == std::string_view::npos) out += ".0";
  }
}

}  // namespace

void write_debug(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: out += "Null"; return;
    case ValueKind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueKind::String:
      out += "String(";
      debug_string(out, v.as_string());
      out += ")";
      return;
    case ValueKind::Int: out += "Int(" + std::to_string(v.as_int()) + ")"; return;
    case ValueKind::Int128: {
      char buf[jsonlib::kInt128TextMax];
      out += "Int128(";
      out += jsonlib::int128_text(buf, v.as_int128());
      out += ")";
      return;
    }
    case ValueKind::Decimal:
      out += "Decimal(" + v.decimal_unscaled().str() + ", " + std::to_string(v.decimal_precision()) + ", " +
             std::to_string(v.decimal_scale()) + ")";
      return;
    case ValueKind::DateTime:
      out += "DateTime(" + std::to_string(v.datetime_millis()) + ", ";
      if (auto z = v.datetime_zone()) {
        out += "Some(";
        debug_string(out, *z);
        out += ")";
      } else {
        out += "None";
      }
      out += ")";
      return;
    case ValueKind::Time: out += "Time(" + std::to_string(v.as_time()) + ")"; return;
    case ValueKind::Float:
      out += "Float(";
      debug_float(out, v.as_float());
      out += ")";
      return;
    case ValueKind::Array: {
      out += "Array([";
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        write_debug(out, e);
      }
      out += "])";
      return;
    }
    case ValueKind::Object: {
      out += "Object({";
      bool first = true;
      for (const Entry& e : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        debug_string(out, e.key.view());
        out += ": ";
        write_debug(out, e.value);
      }
      out += "})";
      return;
    }
    case ValueKind::Binary: {
      out += "Binary([";
      bool first = true;
      for (std::uint8_t b : v.as_binary()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      out += "])";
      return;
    }
  }
}

std::string debug(const Value& v) {
  std::string out;
  write_debug(out, v);
  return out;
}

}  // namespace tbx::reader
