#include "flatten/flatten.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tbx::flatten {

using reader::Key;
using reader::Object;
using reader::Value;
using reader::ValueKind;

namespace {

bool is_nonempty_object(const Value& v) { return v.is(ValueKind::Object) && !v.as_object().empty(); }

}  // namespace

Object flatten(Object map) {
  bool nested = false;
  for (const auto& e : map)
    if (e.value.is(ValueKind::Object)) {
      nested = true;
      break;
    }
  if (!nested) return map;
  Object out;
  out.reserve(map.size());
  insert_object(out, std::nullopt, std::move(map));
  return out;
}

void insert_object(Object& out, std::optional<std::string_view> prefix, Object map) {
  // An explicit stack: input nesting has no limit, so this must not recurse.
  struct Frame {
    Object map;
    std::size_t next;
    std::size_t prefix_len;  // length of this level's prefix in `key`
    bool has_prefix;
  };
  std::string key(prefix.value_or(std::string_view{}));
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(map), 0, key.size(), prefix.has_value()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.map.size()) {
      stack.pop_back();
      continue;
    }
    auto& entry = top.map[top.next++];
    const bool has_prefix = top.has_prefix;
    key.resize(top.prefix_len);
    if (has_prefix) {
      key.push_back('.');
      key.append(entry.key.view());
    }
    if (is_nonempty_object(entry.value)) {
      Object child = std::move(entry.value.as_object());
      if (!has_prefix) key.assign(entry.key.view());
      stack.push_back(Frame{std::move(child), 0, key.size(), true});  // `top` is stale from here
      continue;
    }
    // Without a prefix the record's own key is reused as is.
    if (has_prefix)
      out.insert(Key(key), std::move(entry.value));
    else
      out.insert(entry.key, std::move(entry.value));
  }
}

}  // namespace tbx::flatten
