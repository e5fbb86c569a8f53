#include "deserializer/deserializer.hpp"

#include <limits>
#include <optional>
#include <vector>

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

}  // namespace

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
