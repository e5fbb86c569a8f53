#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reader/bigint.hpp"
#include "reader/datatype.hpp"
#include "reader/value.hpp"

using namespace tbx::reader;

TEST(Value, LayoutIsSmall) { EXPECT_EQ(sizeof(Value), 24u); }

TEST(Value, ScalarsAndTexts) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value::boolean(true).as_bool(), true);
  EXPECT_EQ(Value::integer(-5).as_int(), -5);
  tbx::int128 big = static_cast<tbx::int128>(1) << 100;
  EXPECT_TRUE(Value::int128(-big).as_int128() == -big);
  EXPECT_EQ(Value::float64(1.5).as_float(), 1.5);
  for (std::string s : {std::string(), std::string("short"), std::string(22, 'x'), std::string(23, 'y'),
                        std::string(1000, 'z')}) {
    Value v = Value::string(s);
    Value copy = v;
    Value moved = std::move(v);
    EXPECT_EQ(copy.as_string(), s);
    EXPECT_EQ(moved.as_string(), s);
    EXPECT_TRUE(v.is_null());
  }
  Value b = Value::binary(std::string_view("\xff\x00", 2));
  EXPECT_EQ(b.as_binary().size(), 2u);
  EXPECT_EQ(b.as_binary()[0], 0xff);
}

// The in-place setters over a Value of every kind (the sanitizer build catches a payload not
// freed), with texts of every length around the inline bound and its fixed-size moves: each text
// sits at the very end of its own allocation, so a read past it is caught too.
TEST(Value, InPlaceSettersReplaceEveryKind) {
  Object members;
  members.insert("a", Value::string(std::string(40, 'm')));
  const std::string long_text(60, 'h');
  const Value shared = Value::string(long_text);
  const std::vector<Value> before = {
      Value(), Value::boolean(true), Value::integer(-7), Value::float64(2.5), Value::string("inline"),
      Value::string(long_text), shared, Value::binary(std::string_view("\x01\x02", 2)),
      Value::binary(std::string(30, 'b')), Value::datetime(5, "Europe/Paris"), Value::datetime(5),
      Value::decimal(tbx::BigInt(-150), 10, 2), Value::array({Value::string(std::string(30, 'e'))}),
      Value::object(members)};
  for (std::size_t len = 0; len <= 2 * Value::kInlineBytes + 2; ++len) {
    std::unique_ptr<char[]> bytes(new char[len > 0 ? len : 1]);
    for (std::size_t k = 0; k < len; ++k) bytes[k] = static_cast<char>('A' + k);
    const std::string_view text(bytes.get(), len);
    EXPECT_EQ(Value::string(text).as_string(), text);
    for (const Value& start : before) {
      Value v = start;
      v.assign_string(text);
      ASSERT_TRUE(v.is(ValueKind::String)) << debug(start) << " " << len;
      EXPECT_EQ(v.as_string(), text) << debug(start);
      v.assign_string(text.substr(len / 2));  // over its own buffer, when it has one
      EXPECT_EQ(v.as_string(), text.substr(len / 2)) << debug(start);
    }
  }
  EXPECT_EQ(shared.as_string(), long_text);  // a buffer another Value holds is never overwritten
  for (const Value& start : before) {
    Value v = start;
    v.assign_int(-3);
    EXPECT_EQ(debug(v), "Int(-3)");
    v = start;
    v.assign_float(0.5);
    EXPECT_EQ(debug(v), "Float(0.5)");
    v = start;
    v.assign_null();
    EXPECT_TRUE(v.is_null());
  }
}

TEST(Value, DateTimeAndDecimal) {
  Value z = Value::datetime(1700000000000, "Europe/Paris");
  Value n = Value::datetime(1700000000000);
  EXPECT_EQ(*z.datetime_zone(), "Europe/Paris");
  EXPECT_FALSE(n.datetime_zone());
  EXPECT_FALSE(z == n);
  Value d = Value::decimal(tbx::BigInt(-150), 10, 2);
  Value d2 = d;
  EXPECT_EQ(d2.decimal_unscaled(), tbx::BigInt(-150));
  EXPECT_EQ(d2.decimal_precision(), 10);
  EXPECT_EQ(d2.decimal_scale(), 2);
  EXPECT_TRUE(d == d2);
}

TEST(Value, FloatKeepsItsDecimalThroughCopiesOnly) {
  Value read;
  read.assign_float(-0.125, {125, -3});
  const Value plain = Value::float64(-0.125);
  EXPECT_EQ(plain.float_decimal().significand, 0u);
  EXPECT_TRUE(read == plain);  // the decimal is no part of the value
  Value nested = Value::array({read, plain});
  const Value copy = nested;
  const Value moved = std::move(nested);
  for (const Value* v : {&copy.as_array()[0], &moved.as_array()[0]}) {
    EXPECT_EQ(v->float_decimal().significand, 125u);
    EXPECT_EQ(v->float_decimal().exponent, -3);
  }
  EXPECT_EQ(copy.as_array()[1].float_decimal().significand, 0u);
  // Refilling the slot with another double forgets the decimal of the last one.
  read.assign_float(2.5);
  EXPECT_EQ(read.float_decimal().significand, 0u);
  read.assign_float(1e20, {1, 20});
  EXPECT_EQ(read.float_decimal().exponent, 20);
  read.assign_string("x");
  read.assign_float(7.0);
  EXPECT_EQ(read.float_decimal().significand, 0u);
}

TEST(Value, DebugForms) {
  Object o;
  o.insert("a", Value::integer(1));
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value::boolean(true), "Bool(true)"},
      {Value::integer(5), "Int(5)"},
      {Value::decimal(tbx::BigInt(-150), 10, 2), "Decimal(-150, 10, 2)"},
      {Value::datetime(1700000000000), "DateTime(1700000000000, None)"},
      {Value::datetime(0, "UTC"), "DateTime(0, Some(\"UTC\"))"},
      {Value::array({Value::integer(1), Value::integer(2)}), "Array([Int(1), Int(2)])"},
      {Value::object(o), "Object({\"a\": Int(1)})"},
      {Value::string("a\"b"), "String(\"a\\\"b\")"},
      {Value::float64(1.0), "Float(1.0)"},
      {Value(), "Null"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(c.v), c.want);
}

TEST(Object, InsertReplacesInPlace) {
  Object o;
  o.insert("a", Value::integer(1));
  o.insert("b", Value::integer(2));
  o.insert("a", Value::integer(3));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key, "a");
  EXPECT_EQ(o[0].value.as_int(), 3);
  EXPECT_EQ(o.find("b")->as_int(), 2);
  EXPECT_EQ(o.find("c"), nullptr);
}

TEST(Object, ManyKeysUseTheIndex) {
  Object o;
  for (int i = 0; i < 5000; ++i) o.insert(Key(std::to_string(i)), Value::integer(i));
  for (int i = 0; i < 5000; i += 7) o.insert(Key(std::to_string(i)), Value::integer(-i));
  ASSERT_EQ(o.size(), 5000u);
  EXPECT_EQ(o.find("4999")->as_int(), 4999);
  EXPECT_EQ(o.find("14")->as_int(), -14);
  EXPECT_EQ(o.index_of("100"), 100u);
}

TEST(Value, MillionNestedArraysBuildCopyCompareAndDestroy) {
  Value v = Value::array();
  for (int i = 0; i < 1000000; ++i) {
    Array a;
    a.push_back(std::move(v));
    v = Value::array(std::move(a));
  }
  Value copy = v;
  EXPECT_TRUE(copy == v);
  Object o;
  o.insert("deep", std::move(copy));
  Value obj = Value::object(std::move(o));
  Value obj2 = obj;
  EXPECT_TRUE(obj == obj2);
}

TEST(DataType, EqualityIsStructural) {
  auto f = [](const char* n, DataType t) { return Field(n, std::move(t), false); };
  DataType ab = DataType::object({f("a", DataType::integer()), f("b", DataType::string())});
  DataType ba = DataType::object({f("b", DataType::string()), f("a", DataType::integer())});
  EXPECT_FALSE(ab == ba);
  EXPECT_FALSE(DataType::datetime("UTC") == DataType::datetime());
  EXPECT_FALSE(DataType::datetime("UTC") == DataType::datetime("+00:00"));
  EXPECT_FALSE(DataType::decimal(10, 2) == DataType::decimal(10, 3));
  DataType copy = ab;
  EXPECT_TRUE(copy == ab);
  EXPECT_EQ(copy.hash(), ab.hash());
  EXPECT_EQ(DataType::array(DataType::integer()), DataType::array(DataType::integer()));
  EXPECT_NE(DataType::array(DataType::integer()).hash(), DataType::array(DataType::float64()).hash());
}

TEST(DataType, DebugForms) {
  EXPECT_EQ(debug(DataType::integer()), "Int");
  EXPECT_EQ(debug(DataType::decimal(10, 2)), "Decimal(10, 2)");
  EXPECT_EQ(debug(DataType::array(DataType::integer())), "Array(Int)");
  EXPECT_EQ(debug(DataType::datetime("UTC")), "DateTime(Some(\"UTC\"))");
  EXPECT_EQ(debug(DataType::datetime()), "DateTime(None)");
  EXPECT_EQ(debug(DataType::object({Field("a", DataType::integer(), false)})),
            "Object([Field { name: \"a\", data_type: Int, is_nullable: false, meta: None }])");
  EXPECT_EQ(debug(FieldMeta::json_texts({"x"})), "Json([\"x\"])");
}

TEST(DataType, DeepArrayChainIsDestroyedWithoutRecursion) {
  DataType t = DataType::integer();
  for (int i = 0; i < 1000000; ++i) t = DataType::array(std::move(t));
}
