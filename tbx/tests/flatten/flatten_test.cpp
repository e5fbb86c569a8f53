#include "flatten/flatten.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using tbx::reader::Object;
using tbx::reader::Value;

Object obj(std::vector<std::pair<const char*, Value>> members) {
  Object o;
  for (auto& [k, v] : members) o.insert(k, std::move(v));
  return o;
}
Value ov(std::vector<std::pair<const char*, Value>> members) { return Value::object(obj(std::move(members))); }
Value i(std::int64_t n) { return Value::integer(n); }

TEST(Flatten, FoldsNestedObjectsIntoDottedKeys) {
  struct Case {
    const char* what;
    Object in;
    Object want;
  } cases[] = {
      {"nested", obj({{"a", ov({{"b", ov({{"c", i(1)}})}})}, {"d", i(2)}}), obj({{"a.b.c", i(1)}, {"d", i(2)}})},
      {"empty objects and arrays stay", obj({{"a", ov({})}, {"b", Value::array({ov({{"c", i(1)}})})}}),
       obj({{"a", ov({})}, {"b", Value::array({ov({{"c", i(1)}})})}})},
      {"later nested key replaces", obj({{"a.b", i(1)}, {"a", ov({{"b", i(2)}})}}), obj({{"a.b", i(2)}})},
      {"later dotted key replaces", obj({{"a", ov({{"b", i(2)}})}, {"a.b", i(1)}}), obj({{"a.b", i(1)}})},
      {"order of first appearance", obj({{"x", ov({{"y", i(1)}, {"z", ov({{"w", i(2)}})}})}, {"v", i(3)}}),
       obj({{"x.y", i(1)}, {"x.z.w", i(2)}, {"v", i(3)}})},
      {"empty key names", obj({{"", ov({{"", i(1)}})}}), obj({{".", i(1)}})},
      {"no objects", obj({{"a", i(1)}, {"b", Value::string("s")}}), obj({{"a", i(1)}, {"b", Value::string("s")}})},
  };
  for (auto& c : cases) EXPECT_EQ(tbx::flatten::flatten(std::move(c.in)), c.want) << c.what;
}

TEST(Flatten, InsertObjectUnderAPrefix) {
  Object out = obj({{"p.a", i(0)}, {"q", i(9)}});
  tbx::flatten::insert_object(out, "p", obj({{"a", i(1)}, {"b", ov({{"c", i(2)}})}}));
  EXPECT_EQ(out, obj({{"p.a", i(1)}, {"q", i(9)}, {"p.b.c", i(2)}}));
}

TEST(Flatten, DeepNestingDoesNotRecurse) {
  // 200000 levels of {"k": ...}: the result is one key of 200000 "k"s joined by dots.
  constexpr int kDepth = 200000;
  Value v = i(7);
  for (int d = 0; d < kDepth; ++d) {
    Object o;
    o.insert("k", std::move(v));
    v = Value::object(std::move(o));
  }
  Object out = tbx::flatten::flatten(std::move(v.as_object()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key.view().size(), 2u * kDepth - 1);
  EXPECT_EQ(out[0].value, i(7));
}

}  // namespace
