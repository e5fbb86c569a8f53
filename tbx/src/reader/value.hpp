// The dynamic record model: Value (one datum), Key (an object key), Object (an insertion-ordered
// map) and the kinds of values.
//
// Layout. Every cell of every file becomes a Value, so a Value is 24 bytes and allocates nothing
// for scalars, for texts and byte strings of up to 22 bytes (stored inline), for Int128 (two
// words inline) and for a DateTime without zone. Longer texts and byte strings, and zone texts,
// live in a shared immutable buffer (SharedBytes): copying such a Value takes a reference instead
// of copying the bytes, which is observably the same as a deep copy because the bytes never
// change. Arrays, Objects and Decimals own a heap node that is copied deeply.
//
// Object keys are `Key`s: one pointer to a shared immutable text with its hash computed once, so
// a reader that makes its keys once (say, from a header row) fills every record with pointer
// copies, and comparing a key to a schema's field name starts with a pointer comparison.
//
// Depth. Copying, destroying and comparing Values never recurse: nesting a million arrays deep is
// fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonlib/number.hpp"
#include "reader/bigint.hpp"

namespace tbx {
using int128 = __int128;
}  // namespace tbx

namespace tbx::reader {

// The twelve kinds of Value, in this order.
enum class ValueKind : std::uint8_t {
  Null,
  Bool,
  String,
  Int,
  Int128,
  Decimal,
  DateTime,
  Time,
  Float,
  Array,
  Object,
  Binary,
};

std::string_view kind_name(ValueKind kind);

// A shared, immutable, reference-counted byte buffer. Single-threaded by design (the program's
// own code runs on one thread), so the count is a plain integer. A buffer that only one holder
// references may be overwritten by that holder (see Value::assign_string): no one else can see
// the change.
class SharedBytes {
 public:
  // A Value's bytes, with some room to spare for later overwrites; the hash is not computed.
  static SharedBytes* make(std::string_view bytes);
  // A key's bytes, with their hash.
  static SharedBytes* make_key(std::string_view bytes);
  void retain() { ++refs_; }
  void release() {
    if (--refs_ == 0) destroy();
  }
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  const char* data() const { return data_; }
  std::size_t hash() const { return hash_; }
  // Replaces the bytes: only when unique() and bytes.size() <= capacity().
  bool unique() const { return refs_ == 1; }
  std::size_t capacity() const { return capacity_; }
  void overwrite(std::string_view bytes) {
    std::memcpy(data_, bytes.data(), bytes.size());
    data_[bytes.size()] = '\0';
    size_ = bytes.size();
  }

 private:
  static SharedBytes* allocate(std::string_view bytes, std::size_t capacity);
  void destroy();
  std::uint32_t refs_;
  std::size_t size_;
  std::size_t capacity_;
  std::size_t hash_;
  char data_[1];
};

// An object key: a shared immutable text. Cheap to copy (one pointer) and to compare.
class Key {
 public:
  Key() : Key(std::string_view{}) {}
  Key(std::string_view text) : p_(SharedBytes::make_key(text)) {}  // NOLINT: implicit by design
  Key(const char* text) : Key(std::string_view(text)) {}       // NOLINT
  Key(const std::string& text) : Key(std::string_view(text)) {}  // NOLINT
  Key(const Key& o) : p_(o.p_) { p_->retain(); }
  Key(Key&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Key& operator=(const Key& o) {
    o.p_->retain();
    reset();
    p_ = o.p_;
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Key() { reset(); }

  std::string_view view() const { return p_ ? p_->view() : std::string_view{}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t hash() const { return p_ ? p_->hash() : 0; }
  bool same_as(const Key& o) const { return p_ == o.p_; }

  friend bool operator==(const Key& a, const Key& b) {
    return a.p_ == b.p_ || (a.hash() == b.hash() && a.view() == b.view());
  }
  friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Key& a, const char* b) { return a.view() == b; }

 private:
  void reset() {
    if (p_) p_->release();
    p_ = nullptr;
  }
  SharedBytes* p_;
};

class Value;
class Object;
struct DecimalRep;

using Array = std::vector<Value>;

class Value {
 public:
  // Constructors by kind. Value() is Null.
  Value() noexcept { s_.kind = ValueKind::Null; }
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value string(std::string_view text);
  static Value integer(std::int64_t i);
  static Value int128(tbx::int128 i);
  static Value decimal(const BigInt& unscaled, std::uint8_t precision, std::uint8_t scale);
  static Value decimal(BigInt&& unscaled, std::uint8_t precision, std::uint8_t scale);
  static Value datetime(std::int64_t millis, std::optional<std::string_view> zone = std::nullopt);
  static Value time(std::int64_t nanos);
  static Value float64(double f);
  static Value array(Array elements = {});
  static Value object(Object entries);
  static Value object();
  static Value binary(std::span<const std::uint8_t> bytes);
  static Value binary(std::string_view bytes);

  Value(const Value& o);
  Value(Value&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    o.s_.kind = ValueKind::Null;
  }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
      o.s_.kind = ValueKind::Null;
    }
    return *this;
  }
  ~Value() { release(); }

  ValueKind kind() const { return s_.kind; }
  bool is_null() const { return kind() == ValueKind::Null; }
  bool is(ValueKind k) const { return kind() == k; }

  // Accessors: each requires the matching kind.
  bool as_bool() const { return w_.a.b; }
  std::string_view as_string() const { return bytes_view(); }   // String
  std::int64_t as_int() const { return w_.a.i; }
  tbx::int128 as_int128() const {
    return static_cast<tbx::int128>((static_cast<unsigned __int128>(w_.b.u) << 64) | w_.a.u);
  }
  const BigInt& decimal_unscaled() const;
  std::uint8_t decimal_precision() const { return w_.aux[0]; }
  std::uint8_t decimal_scale() const { return w_.aux[1]; }
  std::int64_t datetime_millis() const { return w_.a.i; }
  // The zone text of a DateTime, if any.
  std::optional<std::string_view> datetime_zone() const {
    if (!w_.b.shared) return std::nullopt;
    return w_.b.shared->view();
  }
  std::int64_t as_time() const { return w_.a.i; }
  double as_float() const { return w_.a.f; }
  // The shortest decimal of a Float's magnitude when the reader that made it read it from that
  // decimal (see assign_float); significand 0 when not known. Copies keep it; equality and
  // everything but the number writers ignore it.
  jsonlib::FloatDecimal float_decimal() const { return {w_.b.u, static_cast<std::int8_t>(w_.aux[0])}; }
  const Array& as_array() const { return *w_.a.array; }
  Array& as_array() { return *w_.a.array; }
  const Object& as_object() const { return *w_.a.object; }
  Object& as_object() { return *w_.a.object; }
  std::span<const std::uint8_t> as_binary() const {
    auto v = bytes_view();
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
  }
  std::string_view as_binary_view() const { return bytes_view(); }
  // A String or Binary of at most kInlineBytes bytes is kept in the Value itself, and then
  // kInlineBytes bytes may be read from its data: a copy can be one move of that fixed size.
  static constexpr std::size_t kInlineBytes = 22;
  bool bytes_inline() const { return s_.len != kHeapFlag; }

  // In-place setters for readers that refill the same Value record after record: a String
  // whose buffer this Value alone holds is overwritten when the new text fits, so a column of
  // long texts allocates once rather than once per cell.
  void assign_string(std::string_view text) {
    if (text.size() <= kInline) {
      release();
      s_.kind = ValueKind::String;
      s_.len = static_cast<std::uint8_t>(text.size());
      copy_inline(s_.data, text.data(), text.size());
      return;
    }
    if (s_.kind == ValueKind::String && s_.len == kHeapFlag && w_.a.shared->unique() &&
        text.size() <= w_.a.shared->capacity()) {
      w_.a.shared->overwrite(text);
      return;
    }
    *this = make_bytes(ValueKind::String, text);
  }
  void assign_int(std::int64_t i) {
    release();
    w_.kind = ValueKind::Int;
    w_.a.i = i;
  }
  void assign_float(double f) { assign_float(f, {}); }
  // A Float that remembers `shortest`, the shortest decimal of |f| (exponent -128 to 127), so
  // that writers lay it out without searching for it again.
  void assign_float(double f, jsonlib::FloatDecimal shortest) {
    release();
    w_.kind = ValueKind::Float;
    w_.aux[0] = static_cast<std::uint8_t>(shortest.exponent);
    w_.a.f = f;
    w_.b.u = shortest.significand;
  }
  void assign_null() {
    release();
    s_.kind = ValueKind::Null;
  }

  // Structural equality: kinds and payloads equal (Float compares as IEEE ==, so NaN != NaN;
  // Objects compare entries in order).
  friend bool operator==(const Value& a, const Value& b);

 private:
  static constexpr std::size_t kInline = kInlineBytes;
  enum : std::uint8_t { kHeapFlag = 0xff };

  std::string_view bytes_view() const {
    if (s_.len != kHeapFlag) return {s_.data, s_.len};
    return w_.a.shared->view();
  }
  static Value make_bytes(ValueKind kind, std::string_view bytes);
  // The n (at most kInline) bytes at src into dst as at most two fixed-size moves, overlapping
  // in the middle: no call, and no byte outside [src, src + n) is read.
  template <std::size_t W>
  static void copy_ends(char* dst, const char* src, std::size_t n) {
    char head[W], tail[W];
    std::memcpy(head, src, W);
    std::memcpy(tail, src + n - W, W);
    std::memcpy(dst, head, W);
    std::memcpy(dst + n - W, tail, W);
  }
  static void copy_inline(char* dst, const char* src, std::size_t n) {
    if (n >= 16) {
      copy_ends<16>(dst, src, n);
    } else if (n >= 8) {
      copy_ends<8>(dst, src, n);
    } else if (n >= 4) {
      copy_ends<4>(dst, src, n);
    } else if (n > 0) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  }
  // Most refills replace a scalar or an inline text: one bit test says there is nothing to free.
  static constexpr unsigned kOwningKinds =
      1u << static_cast<unsigned>(ValueKind::String) | 1u << static_cast<unsigned>(ValueKind::Binary) |
      1u << static_cast<unsigned>(ValueKind::DateTime) | 1u << static_cast<unsigned>(ValueKind::Decimal) |
      1u << static_cast<unsigned>(ValueKind::Array) | 1u << static_cast<unsigned>(ValueKind::Object);
  void release() {
    if (!((kOwningKinds >> static_cast<unsigned>(kind())) & 1)) return;
    switch (kind()) {
      case ValueKind::String:
      case ValueKind::Binary:
        if (s_.len == kHeapFlag) w_.a.shared->release();
        break;
      case ValueKind::DateTime:
        if (w_.b.shared) w_.b.shared->release();
        break;
      default: release_slow(); break;
    }
  }
  void release_slow();
  void copy_from(const Value& o);

  // kind, then either 23 bytes of inline text, or 7 aux bytes and two words. A Float keeps its
  // double in a, its remembered decimal's significand in b and exponent in aux[0].
  struct Small {
    ValueKind kind;
    std::uint8_t len;  // inline byte count, or kHeapFlag
    char data[kInline];
  };
  union Word {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
    SharedBytes* shared;
    DecimalRep* decimal;
    Array* array;
    Object* object;
  };
  struct Wide {
    ValueKind kind;
    std::uint8_t len;  // kHeapFlag for heap String/Binary
    std::uint8_t aux[6];
    Word a;
    Word b;
  };
  union {
    Small s_;
    Wide w_;
  };
  friend class ValueOps;
};

static_assert(sizeof(Value) == 24);

// One entry of an Object.
struct Entry {
  Key key;
  Value value;
};

// A map from text keys to Values in insertion order. Inserting a present key replaces its
// value in place. Small objects are searched linearly; larger ones keep a hash index.
class Object {
 public:
  Object() = default;
  Object(const Object& o);
  Object(Object&&) noexcept;
  Object& operator=(const Object& o);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear();

  // Inserts or replaces (the key keeps its first position).
  void insert(Key key, Value value);
  // Appends without looking for the key: the caller guarantees it is not present.
  void push_unique(Key key, Value value);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Position of a key, or npos.
  std::size_t index_of(std::string_view key) const;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  Entry& operator[](std::size_t i) { return entries_[i]; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Direct access for code that moves values out wholesale; keys must stay unique.
  std::vector<Entry>& entries_mut();
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  struct Index;
  struct IndexDeleter {
    void operator()(Index* p) const;
  };
  void build_index() const;
  std::vector<Entry> entries_;
  mutable std::unique_ptr<Index, IndexDeleter> index_;
  friend class ValueOps;
};

bool operator==(const Object& a, const Object& b);

// Debug form: Bool(true), Int(5), Decimal(-150, 10, 2), DateTime(1700000000000, None),
// Array([Int(1), Int(2)]), Object({"a": Int(1)}).
std::string debug(const Value& v);
void write_debug(std::string& out, const Value& v);

}  // namespace tbx::reader
