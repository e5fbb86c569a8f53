#include "deserializer/deserializer.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "encoding/decoder.hpp"
#include "jsonlib/number.hpp"
#include "jsonlib/scan.hpp"
#include "reader/parse.hpp"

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

// The fast scan behind ValueStream. Every function gives nullptr at the first byte it does not
// expect, whatever the reason (an error, a number it leaves to the exact reader, nesting deeper
// than it goes); ValueStream then reads the value again with read_one. So this code decides
// nothing about errors: it only has to accept exactly what read_one accepts, with the same value.
//
// Each function takes the position of its first byte and gives the position after what it read.
// The position travels by value so that it stays in a register: held in a member, it would be
// stored back before every byte load (a char may alias it).
class FastScan {
 public:
  using PlainKeys = std::vector<PlainKey>;
  FastScan(const char* end, KeyCache& keys, PlainKeys& plain_keys, std::string& scratch, std::size_t depth_limit,
           bool shape_only)
      : end_(end),
        keys_(keys),
        plain_keys_(plain_keys),
        scratch_(scratch),
        depth_limit_(depth_limit),
        shape_only_(shape_only) {}

  // A value into `slot`, whose Object or Array storage is reused when the value has its kind.
  // `depth`: the containers open around the value.
  const char* value(const char* p, Value& slot, std::size_t depth) {
    p = skip_whitespace(p);
    if (p == end_) return nullptr;
    switch (*p) {
      case '{': return depth < depth_limit_ ? object(p, slot, depth + 1) : nullptr;
      case '[': return depth < depth_limit_ ? array(p, slot, depth + 1) : nullptr;
      case '"': {
        if (shape_only_) {
          p = skip_string(p + 1);
          if (p) slot.assign_string({});
          return p;
        }
        std::string_view text;
        p = string(p + 1, text);
        if (p) slot.assign_string(text);
        return p;
      }
      case 't': return word(p, "true", 4, slot, Value::boolean(true));
      case 'f': return word(p, "false", 5, slot, Value::boolean(false));
      case 'n': return word(p, "null", 4, slot, Value());
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return number(p, slot);
      default: return nullptr;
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

  const char* skip_whitespace(const char* p) const {
    if (p != end_ && static_cast<unsigned char>(*p) > ' ') return p;  // compact text
    while (p != end_ && is_whitespace(*p)) ++p;
    return p;
  }
  // Skips white space and takes `c`.
  const char* take(const char* p, char c) const {
    p = skip_whitespace(p);
    return p != end_ && *p == c ? p + 1 : nullptr;
  }

  const char* word(const char* p, const char* text, std::size_t len, Value& slot, Value v) const {
    if (static_cast<std::size_t>(end_ - p) < len || std::memcmp(p, text, len) != 0) return nullptr;
    slot = std::move(v);
    return p + len;
  }

  // Integers of up to 19 digits exactly; anything with a fraction or exponent by fraction().
  const char* number(const char* p, Value& slot) const {
    const char* start = p;
    const bool neg = *p == '-';
    if (neg) ++p;
    if (p == end_ || !is_digit(*p)) return nullptr;
    const char* digits = p;
    std::uint64_t u = 0;
    p = take_digits(p, u);
    if (*digits == '0' && p - digits > 1) return nullptr;  // a leading zero followed by digits
    if (p != end_ && (*p == '.' || *p == 'e' || *p == 'E')) return fraction(start, p, slot);
    if (p - digits > 19) return nullptr;
    if (!neg) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        slot.assign_int(static_cast<std::int64_t>(u));
      else
        slot.assign_float(static_cast<double>(u));
      return p;
    }
    if (u == 0) {
      slot.assign_float(-0.0);
      return p;
    }
    if (u > (std::uint64_t{1} << 63)) return nullptr;
    slot.assign_int(static_cast<std::int64_t>(~u + 1));
    return p;
  }

  // The run of digits at `p`, eight bytes a step while the input has them: `u` takes their value
  // (modulo 2^64, so exact for up to 19 digits). Without a branch per digit, numbers of varying
  // length cost no mispredicted loop exit each.
  const char* take_digits(const char* p, std::uint64_t& u) const {
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p >= 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, p, 8);
        x ^= 0x3030303030303030;  // digits become the bytes 0 to 9
        const std::uint64_t other = (((x & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | x) & 0x8080808080808080;
        const unsigned k = other ? static_cast<unsigned>(std::countr_zero(other)) / 8 : 8;
        if (k == 0) return p;
        // The k digits moved to the top bytes (zeros before them), then summed in pairs, fours, eights.
        x <<= 8 * (8 - k);
        x = x * 10 + (x >> 8);
        x = (((x & 0x000000FF000000FF) * (100 + (1000000ull << 32))) +
             (((x >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32)))) >> 32;
        u = u * jsonlib::kPow10[k] + x;
        p += k;
        if (k < 8) return p;
      }
    }
    for (; p != end_ && is_digit(*p); ++p) u = u * 10 + static_cast<std::uint64_t>(*p - '0');
    return p;
  }

  // At the byte `p` after the integer part of the number that starts at `start`. Short plain
  // decimals go through the float parser's exact quotient, the rest through from_chars over the
  // same bytes the exact reader converts: both give the correctly rounded value.
  const char* fraction(const char* start, const char* p, Value& slot) const {
    if (*p == '.') {
      const char* first = ++p;
      std::uint64_t unused = 0;
      p = take_digits(p, unused);
      if (p == first) return nullptr;
    }
    const bool exponent = p != end_ && (*p == 'e' || *p == 'E');
    if (exponent) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      const char* first = p;
      while (p != end_ && is_digit(*p)) ++p;
      // Exponents too long for 32 bits have their own rules in the exact reader.
      if (p == first || p - first > 9) return nullptr;
    }
    // Without an exponent, fewer than 300 digits make a finite number: a shape-only read needs
    // no conversion to know it is a Float.
    if (shape_only_ && !exponent && p - start < 300) {
      slot.assign_float(0);
      return p;
    }
    double f = 0;
    jsonlib::FloatDecimal shortest;
    if (exponent ||
        !reader::parse_short_float(std::string_view(start, static_cast<std::size_t>(p - start)), f, shortest)) {
      auto r = std::from_chars(start, p, f);
      if (r.ec != std::errc() || r.ptr != p || !(f - f == 0)) return nullptr;
      shortest = {};
    }
    slot.assign_float(f, shortest);
    return p;
  }

  // After the opening quote. `text` views the input when there is no escape, else `scratch_`.
  const char* string(const char* p, std::string_view& text) {
    const std::size_t n = static_cast<std::size_t>(end_ - p);
    unsigned char high = 0;
    std::size_t i = jsonlib::find_string_special(p, 0, n, high);
    if (i == n) return nullptr;
    if (p[i] == '"') {
      text = std::string_view(p, i);
      return !(high & 0x80) || jsonlib::is_valid_utf8(text) ? p + i + 1 : nullptr;
    }
    scratch_.assign(p, i);
    p += i;
    while (*p == '\\') {
      p = escape(p + 1);
      if (!p) return nullptr;
      const std::size_t left = static_cast<std::size_t>(end_ - p);
      i = jsonlib::find_string_special(p, 0, left, high);
      if (i == left) return nullptr;
      scratch_.append(p, i);
      p += i;
    }
    if (*p != '"') return nullptr;  // a control byte
    text = scratch_;
    return !(high & 0x80) || jsonlib::is_valid_utf8(text) ? p + 1 : nullptr;
  }

  // After the opening quote of a string read shape only, whose text is not kept: one-letter
  // escapes are only stepped over. Anything else (a \\u escape, a byte above ASCII, an error)
  // is left to string().
  const char* skip_string(const char* p) {
    const char* start = p;
    unsigned char high = 0;
    for (;;) {
      const std::size_t n = static_cast<std::size_t>(end_ - p);
      p += jsonlib::find_string_special(p, 0, n, high);
      if (p == end_ || *p != '\\' || end_ - p < 2 || p[1] == 'u' || jsonlib::short_escape_byte(p[1]) == 0) break;
      p += 2;
    }
    if (p != end_ && *p == '"' && !(high & 0x80)) return p + 1;
    std::string_view text;
    return string(start, text);
  }

  // After the backslash.
  const char* escape(const char* p) {
    if (p == end_) return nullptr;
    const char letter = *p++;
    if (letter != 'u') {
      const char byte = jsonlib::short_escape_byte(letter);
      scratch_.push_back(byte);
      return byte != 0 ? p : nullptr;
    }
    std::uint32_t cp = 0;
    p = hex4(p, cp);
    if (!p || (cp >= 0xDC00 && cp <= 0xDFFF)) return nullptr;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t lo = 0;
      if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
      p = hex4(p + 2, lo);
      if (!p || lo < 0xDC00 || lo > 0xDFFF) return nullptr;
      cp = 0x10000 + (((cp - 0xD800) << 10) | (lo - 0xDC00));
    }
    encoding::append_utf8(scratch_, cp);
    return p;
  }

  const char* hex4(const char* p, std::uint32_t& v) const {
    return end_ - p >= 4 && jsonlib::hex4_value(p, v) ? p + 4 : nullptr;
  }

  // At the opening bracket.
  const char* array(const char* p, Value& slot, std::size_t depth) {
    if (!slot.is(reader::ValueKind::Array)) slot = Value::array();
    reader::Array& items = slot.as_array();
    items.clear();
    p = skip_whitespace(p + 1);
    if (p == end_) return nullptr;
    if (*p == ']') return p + 1;
    for (;;) {
      items.emplace_back();
      p = value(p, items.back(), depth);
      if (!p) return nullptr;
      p = skip_whitespace(p);
      if (p == end_) return nullptr;
      const char c = *p++;
      if (c == ']') return p;
      if (c != ',') return nullptr;
    }
  }

  // At the opening brace. While the keys are those of the object `slot` held, in its order,
  // each member is read into that entry in place (its Key kept): such keys are distinct, as
  // the old object's were. From the first other key on, members go through Object::insert,
  // which replaces the value of a repeated key where it first stood, as read_one does.
  const char* object(const char* p, Value& slot, std::size_t depth) {
    if (!slot.is(reader::ValueKind::Object)) slot = Value::object();
    reader::Object& obj = slot.as_object();
    std::vector<reader::Entry>* entries = &obj.entries_mut();
    std::size_t n = 0;  // entries read in place
    p = skip_whitespace(p + 1);
    if (p == end_) return nullptr;
    if (*p == '}') {
      obj.clear();
      return p + 1;
    }
    for (;;) {
      if (*p != '"') return nullptr;
      // A record like the one before it: its key here taken without a scan.
      const char* after_key =
          depth == 1 && entries && n < entries->size() ? take_known_key(p, n, (*entries)[n].key) : nullptr;
      if (after_key) {
        if (!(p = value(after_key, (*entries)[n].value, depth))) return nullptr;
        ++n;
      } else {
        std::string_view key;
        p = string(p + 1, key);
        if (!p || !(p = take(p, ':'))) return nullptr;
        if (entries && n < entries->size() && same_text((*entries)[n].key.view(), key)) {
          if (!(p = value(p, (*entries)[n].value, depth))) return nullptr;
          ++n;
        } else {
          if (entries) {
            entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(n), entries->end());
            entries = nullptr;
          }
          reader::Key k = keys_.get(key);
          Value v;
          if (!(p = value(p, v, depth))) return nullptr;
          obj.insert(std::move(k), std::move(v));
        }
      }
      p = skip_whitespace(p);
      if (p == end_) return nullptr;
      const char c = *p++;
      if (c == '}') break;
      if (c != ',') return nullptr;
      p = skip_whitespace(p);
      if (p == end_) return nullptr;
    }
    if (entries) entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(n), entries->end());
    return p;
  }

  // At the opening quote of a key at place `n` of a top-level record whose previous record had
  // `key` there: the position after the colon when the input holds `key` written as its bytes
  // are, else nullptr.
  const char* take_known_key(const char* p, std::size_t n, const reader::Key& key) {
    const PlainKey& known = plain_key(n, key);
    if (known.length != 0 && end_ - p >= 16) {
      std::uint64_t w[2];
      std::memcpy(w, p, 16);
      return ((w[0] & known.mask[0]) == known.word[0]) & ((w[1] & known.mask[1]) == known.word[1]) ? p + known.length
                                                                                                   : nullptr;
    }
    if (!known.plain) return nullptr;
    const std::size_t len = key.view().size();
    if (static_cast<std::size_t>(end_ - p) < len + 2 || p[len + 1] != '"' ||
        !same_text(std::string_view(p + 1, len), key.view()))
      return nullptr;
    return take(p + len + 2, ':');
  }

  // What plain_keys_ knows of `key` at place `n`, learnt when the key there changes.
  const PlainKey& plain_key(std::size_t n, const reader::Key& key) {
    if (n >= plain_keys_.size()) plain_keys_.resize(n + 1);
    PlainKey& known = plain_keys_[n];
    if (known.key.same_as(key)) return known;
    known = {};
    known.key = key;
    const std::string_view t = key.view();
    unsigned char high = 0;
    known.plain = jsonlib::find_string_special(t.data(), 0, t.size(), high) == t.size() &&
                  (!(high & 0x80) || jsonlib::is_valid_utf8(t));
    if (known.plain && t.size() + 3 <= 16) {
      char text[16] = {};
      unsigned char mask[16] = {};
      text[0] = '"';
      std::memcpy(text + 1, t.data(), t.size());
      text[t.size() + 1] = '"';
      text[t.size() + 2] = ':';
      known.length = static_cast<std::uint8_t>(t.size() + 3);
      std::memset(mask, 0xFF, known.length);
      std::memcpy(known.word, text, 16);
      std::memcpy(known.mask, mask, 16);
    }
    return known;
  }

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

Result<void> ValueStream::read(std::string_view input, std::size_t& pos, Value& out, bool* ran_out) {
  const std::size_t start = pos > input.size() ? input.size() : pos;
  const std::size_t limit = max_depth_ == 0 || max_depth_ > kFastDepth ? kFastDepth : max_depth_;
  FastScan scan(input.data() + input.size(), keys_, plain_keys_, scratch_, limit, shape_only_);
  if (const char* after = scan.value(input.data() + start, out, 0)) {
    pos = static_cast<std::size_t>(after - input.data());
    return {};
  }
  std::size_t failed_at = 0;
  auto exact = read_one(input, pos, &keys_, max_depth_, &failed_at);
  if (!exact) {
    if (ran_out) *ran_out = failed_at >= input.size();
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

Result<Value> read_one(std::string_view input, std::size_t& pos, KeyCache* keys, std::size_t max_depth,
                       std::size_t* failed_at) {
  const std::size_t start = pos > input.size() ? input.size() : pos;
  ValueBuilder builder(keys);
  // The scanner's limit counts the opening bracket that fails, hence the one more.
  jsonlib::Scanner<ValueBuilder> scanner(input, start, max_depth == 0 ? 0 : max_depth + 1);
  if (!scanner.value(builder)) {
    if (failed_at) *failed_at = scanner.error_index();
    return jsonlib::scan_error(input, start, scanner.error_index(), scanner.error_code());
  }
  pos = scanner.pos();
  return builder.take();
}

}  // namespace tbx::deserializer
