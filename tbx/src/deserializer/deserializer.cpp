#include "deserializer/deserializer.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "encoding/decoder.hpp"
#include "jsonlib/scan.hpp"

namespace tbx::deserializer {

using reader::Key;
using reader::Value;

Key KeyCache::get(std::string_view text) {
  // FNV-1a over the key; a slot holds the last key that hashed there.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::optional<Key>& slot = slots_[h % kSlots];
  if (!slot || slot->view() != text) slot.emplace(text);
  return *slot;
}

namespace {

// Builds a Value from scanner events. Each open container is a frame of its own, so the
// frames of a failed read are freed one by one, without recursion.
class ValueBuilder {
 public:
  explicit ValueBuilder(KeyCache* keys) : keys_(keys) {}

  void null() { put(Value()); }
  void boolean(bool b) { put(Value::boolean(b)); }
  void uint(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      put(Value::integer(static_cast<std::int64_t>(u)));
    else
      put(Value::float64(static_cast<double>(u)));
  }
  void neg_int(std::int64_t i) { put(Value::integer(i)); }
  void float64(double f) { put(Value::float64(f)); }
  void string(std::string_view s) { put(Value::string(s)); }
  void begin_array() { stack_.push_back(Frame{Value::array(), std::nullopt}); }
  void begin_object() { stack_.push_back(Frame{Value::object(), std::nullopt}); }
  void key(std::string_view k) { stack_.back().key.emplace(keys_ ? keys_->get(k) : Key(k)); }
  void end_array() { end(); }
  void end_object() { end(); }
  Value take() { return std::move(root_); }

 private:
  struct Frame {
    Value container;
    std::optional<Key> key;  // the pending key of an object
  };

  void end() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    put(std::move(done));
  }

  void put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (f.container.is(reader::ValueKind::Array)) {
      f.container.as_array().push_back(std::move(v));
    } else {
      f.container.as_object().insert(std::move(*f.key), std::move(v));
      f.key.reset();
    }
  }

  KeyCache* keys_;
  std::vector<Frame> stack_;
  Value root_;
};

// The fast scan behind ValueStream. Every function gives false at the first byte it does not
// expect, whatever the reason (an error, a number it leaves to the exact reader, nesting deeper
// than it goes); ValueStream then reads the value again with read_one. So this code decides
// nothing about errors: it only has to accept exactly what read_one accepts, with the same value.
class FastScan {
 public:
  using PlainKeys = std::vector<std::pair<reader::Key, bool>>;
  FastScan(const char* p, const char* end, KeyCache& keys, PlainKeys& plain_keys, std::string& scratch,
           std::size_t depth_limit, bool shape_only)
      : p_(p),
        end_(end),
        keys_(keys),
        plain_keys_(plain_keys),
        scratch_(scratch),
        depth_limit_(depth_limit),
        shape_only_(shape_only) {}

  const char* pos() const { return p_; }

  // A value into `slot`, whose Object or Array storage is reused when the value has its kind.
  // `depth`: the containers open around the value.
  bool value(Value& slot, std::size_t depth) {
    skip_whitespace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return depth < depth_limit_ && object(slot, depth + 1);
      case '[': return depth < depth_limit_ && array(slot, depth + 1);
      case '"': {
        ++p_;
        std::string_view text;
        if (!string(text)) return false;
        slot.assign_string(shape_only_ ? std::string_view{} : text);
        return true;
      }
      case 't': return word("true", 4, slot, Value::boolean(true));
      case 'f': return word("false", 5, slot, Value::boolean(false));
      case 'n': return word("null", 4, slot, Value());
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return number(slot);
      default: return false;
    }
  }

 private:
  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  // Key texts are short: compared in at most two overlapping word loads instead of a call.
  static bool same_text(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
    auto load = [](const char* p, std::size_t k) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, k);
      return w;
    };
    if (n >= 8) return load(a.data(), 8) == load(b.data(), 8) && load(a.data() + n - 8, 8) == load(b.data() + n - 8, 8);
    if (n >= 4) return load(a.data(), 4) == load(b.data(), 4) && load(a.data() + n - 4, 4) == load(b.data() + n - 4, 4);
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  static bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void skip_whitespace() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;  // compact text
    while (p_ != end_ && is_whitespace(*p_)) ++p_;
  }
  // Skips white space and takes `c`.
  bool take(char c) {
    skip_whitespace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool word(const char* text, std::size_t len, Value& slot, Value v) {
    if (static_cast<std::size_t>(end_ - p_) < len || std::memcmp(p_, text, len) != 0) return false;
    p_ += len;
    slot = std::move(v);
    return true;
  }

  // Integers of up to 19 digits exactly; anything with a fraction or exponent through
  // from_chars over the same bytes the exact reader converts.
  bool number(Value& slot) {
    const char* start = p_;
    const bool neg = *p_ == '-';
    if (neg) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    const char* digits = p_;
    std::uint64_t u = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      do u = u * 10 + static_cast<std::uint64_t>(*p_++ - '0');
      while (p_ != end_ && is_digit(*p_));
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || is_digit(*p_))) return fraction(start, slot);
    if (p_ - digits > 19) return false;
    if (!neg) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        slot.assign_int(static_cast<std::int64_t>(u));
      else
        slot.assign_float(static_cast<double>(u));
      return true;
    }
    if (u == 0) {
      slot.assign_float(-0.0);
      return true;
    }
    if (u > (std::uint64_t{1} << 63)) return false;
    slot.assign_int(static_cast<std::int64_t>(~u + 1));
    return true;
  }

  // At the byte after the integer part of the number that starts at `start`.
  bool fraction(const char* start, Value& slot) {
    if (is_digit(*p_)) return false;  // a leading zero followed by digits
    if (*p_ == '.') {
      ++p_;
      const char* first = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == first) return false;
    }
    const bool exponent = p_ != end_ && (*p_ == 'e' || *p_ == 'E');
    if (exponent) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* first = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      // Exponents too long for 32 bits have their own rules in the exact reader.
      if (p_ == first || p_ - first > 9) return false;
    }
    // Without an exponent, fewer than 300 digits make a finite number: a shape-only read needs
    // no conversion to know it is a Float.
    if (shape_only_ && !exponent && p_ - start < 300) {
      slot.assign_float(0);
      return true;
    }
    double f = 0;
    auto r = std::from_chars(start, p_, f);
    if (r.ec != std::errc() || r.ptr != p_ || !(f - f == 0)) return false;
    slot.assign_float(f);
    return true;
  }

  // After the opening quote. `text` views the input when there is no escape, else `scratch_`.
  bool string(std::string_view& text) {
    const char* start = p_;
    const std::size_t n = static_cast<std::size_t>(end_ - p_);
    unsigned char high = 0;
    std::size_t i = jsonlib::find_string_special(p_, 0, n, high);
    if (i == n) return false;
    p_ += i;
    if (*p_ == '"') {
      text = std::string_view(start, i);
      ++p_;
      return !(high & 0x80) || jsonlib::is_valid_utf8(text);
    }
    scratch_.assign(start, i);
    while (*p_ == '\\') {
      ++p_;
      if (!escape()) return false;
      const std::size_t left = static_cast<std::size_t>(end_ - p_);
      i = jsonlib::find_string_special(p_, 0, left, high);
      if (i == left) return false;
      scratch_.append(p_, i);
      p_ += i;
    }
    if (*p_ != '"') return false;  // a control byte
    ++p_;
    text = scratch_;
    return !(high & 0x80) || jsonlib::is_valid_utf8(text);
  }

  // After the backslash.
  bool escape() {
    if (p_ == end_) return false;
    const char letter = *p_++;
    if (letter != 'u') {
      const char byte = jsonlib::short_escape_byte(letter);
      scratch_.push_back(byte);
      return byte != 0;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t lo = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
      cp = 0x10000 + (((cp - 0xD800) << 10) | (lo - 0xDC00));
    }
    encoding::append_utf8(scratch_, cp);
    return true;
  }

  bool hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) return false;
    const bool ok = jsonlib::hex4_value(p_, v);
    p_ += 4;
    return ok;
  }

  // At the opening bracket.
  bool array(Value& slot, std::size_t depth) {
    ++p_;
    if (!slot.is(reader::ValueKind::Array)) slot = Value::array();
    reader::Array& items = slot.as_array();
    items.clear();
    skip_whitespace();
    if (p_ == end_) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_whitespace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // At the opening brace. While the keys are those of the object `slot` held, in its order,
  // each member is read into that entry in place (its Key kept): such keys are distinct, as
  // the old object's were. From the first other key on, members go through Object::insert,
  // which replaces the value of a repeated key where it first stood, as read_one does.
  bool object(Value& slot, std::size_t depth) {
    ++p_;
    if (!slot.is(reader::ValueKind::Object)) slot = Value::object();
    reader::Object& obj = slot.as_object();
    std::vector<reader::Entry>* entries = &obj.entries_mut();
    std::size_t n = 0;  // entries read in place
    skip_whitespace();
    if (p_ == end_) return false;
    if (*p_ == '}') {
      ++p_;
      obj.clear();
      return true;
    }
    for (;;) {
      if (*p_ != '"') return false;
      // A record like the one before it: its key here taken without a scan.
      if (depth == 1 && entries && n < entries->size() && is_plain_key(n, (*entries)[n].key) &&
          take_plain_key((*entries)[n].key.view())) {
        if (!take(':') || !value((*entries)[n].value, depth)) return false;
        ++n;
      } else {
        ++p_;
        std::string_view key;
        if (!string(key) || !take(':')) return false;
        if (entries && n < entries->size() && same_text((*entries)[n].key.view(), key)) {
          if (!value((*entries)[n].value, depth)) return false;
          ++n;
        } else {
          if (entries) {
            entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(n), entries->end());
            entries = nullptr;
          }
          reader::Key k = keys_.get(key);
          Value v;
          if (!value(v, depth)) return false;
          obj.insert(std::move(k), std::move(v));
        }
      }
      skip_whitespace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') break;
      if (c != ',') return false;
      skip_whitespace();
      if (p_ == end_) return false;
    }
    if (entries) entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(n), entries->end());
    return true;
  }

  // Whether `key`, at place `n` of a top-level record, is written in JSON as its bytes are.
  bool is_plain_key(std::size_t n, const reader::Key& key) {
    if (n >= plain_keys_.size()) plain_keys_.resize(n + 1);
    auto& [known, plain] = plain_keys_[n];
    if (!known.same_as(key)) {
      known = key;
      const std::string_view t = key.view();
      unsigned char high = 0;
      plain = jsonlib::find_string_special(t.data(), 0, t.size(), high) == t.size() &&
              (!(high & 0x80) || jsonlib::is_valid_utf8(t));
    }
    return plain;
  }

  // At the opening quote of a key: takes it when it is `key` written as its bytes are.
  bool take_plain_key(std::string_view key) {
    const std::size_t len = key.size();
    if (static_cast<std::size_t>(end_ - p_) < len + 2 || p_[len + 1] != '"' ||
        !same_text(std::string_view(p_ + 1, len), key))
      return false;
    p_ += len + 2;
    return true;
  }

  const char* p_;
  const char* end_;
  KeyCache& keys_;
  PlainKeys& plain_keys_;
  std::string& scratch_;
  std::size_t depth_limit_;
  bool shape_only_;
};

// How deep the fast scan goes before it leaves a value to the exact reader: deep enough for
// any real record, shallow enough that its recursion is no concern.
constexpr std::size_t kFastDepth = 48;

}  // namespace

Result<void> ValueStream::read(std::string_view input, std::size_t& pos, Value& out) {
  const std::size_t start = pos > input.size() ? input.size() : pos;
  const std::size_t limit = max_depth_ == 0 || max_depth_ > kFastDepth ? kFastDepth : max_depth_;
  FastScan scan(input.data() + start, input.data() + input.size(), keys_, plain_keys_, scratch_, limit, shape_only_);
  if (scan.value(out, 0)) {
    pos = static_cast<std::size_t>(scan.pos() - input.data());
    return {};
  }
  auto exact = read_one(input, pos, &keys_, max_depth_);
  if (!exact) {
    out = Value();
    return std::move(exact).error();
  }
  out = std::move(*exact);
  return {};
}

Result<Value> from_bytes(std::string_view bytes) {
  ValueBuilder builder(nullptr);
  jsonlib::Scanner<ValueBuilder> scanner(bytes, 0, jsonlib::kDepthLimit);
  if (!scanner.value(builder)) return jsonlib::scan_error(bytes, 0, scanner.error_index(), scanner.error_code());
  scanner.skip_whitespace();
  if (!scanner.at_end()) {
    scanner.fail_peek_here(jsonlib::ScanErrorCode::TrailingCharacters);
    return jsonlib::scan_error(bytes, 0, scanner.error_index(), scanner.error_code());
  }
  return builder.take();
}

Result<Value> read_one(std::string_view input, std::size_t& pos, KeyCache* keys, std::size_t max_depth) {
  const std::size_t start = pos > input.size() ? input.size() : pos;
  ValueBuilder builder(keys);
  // The scanner's limit counts the opening bracket that fails, hence the one more.
  jsonlib::Scanner<ValueBuilder> scanner(input, start, max_depth == 0 ? 0 : max_depth + 1);
  if (!scanner.value(builder)) return jsonlib::scan_error(input, start, scanner.error_index(), scanner.error_code());
  pos = scanner.pos();
  return builder.take();
}

}  // namespace tbx::deserializer
