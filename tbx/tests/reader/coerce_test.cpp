#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "reader/coerce.hpp"
#include "../support/vector_reader.hpp"

using namespace tbx::reader;
using tbx::error::ErrorKind;
using tbx::support::array;
using tbx::support::record;

namespace {

const ParseOptions kUs{true, '.', ','};
const ParseOptions kEuropean{true, ',', '.'};

std::string coerced(std::string_view text, const DataType& t, const ParseOptions& o = kUs) {
  auto r = coerce_bytes(text, t, o);
  return r ? debug(*r) : "error: " + r.error().display();
}

}  // namespace

TEST(CoerceBytes, ScalarTargets) {
  struct Case {
    const char* text;
    DataType target;
    ParseOptions options;
    const char* result;
  } cases[] = {
      {"", DataType::string(), kUs, "Null"},
      {"", DataType::integer(), kUs, "Null"},
      {"", DataType::decimal(1, 1), kUs, "Null"},
      {"", DataType::string(), ParseOptions{false, '.', ','}, "String(\"\")"},
      {"x", DataType::null(), kUs, "Null"},
      {"true", DataType::boolean(), kUs, "Bool(true)"},
      {"0", DataType::boolean(), kUs, "Bool(false)"},
      {"yes", DataType::boolean(), kUs, "error: Invalid boolean value"},
      {" a ", DataType::string(), kUs, "String(\" a \")"},
      {"1,000", DataType::integer(), kUs, "Int(1000)"},
      {"1.000", DataType::integer(), kEuropean, "Int(1000)"},
      {"true", DataType::integer(), kUs, "error: Input Error: number parse error: 'invalid digit found' at index 0"},
      {"1,5", DataType::float64(), kEuropean, "Float(1.5)"},
      {"1.234,5", DataType::float64(), kEuropean, "Float(1234.5)"},
      {"1,234.5", DataType::float64(), kUs, "Float(1234.5)"},
      {"1,234.5", DataType::float64(), kEuropean, "Float(1.2345)"},  // "." deleted, "," the point
      {"1.5e3", DataType::float64(), kEuropean, "Float(1.5e+04)"},
      {"1,5", DataType::float64(), ParseOptions{true, ',', ' '}, "Float(1.5)"},
      {"1.5", DataType::float64(), ParseOptions{true, ',', ' '},
       "error: Input Error: number parse error: 'invalid digit found' at index 1"},
      {"x", DataType::binary(), kUs, "error: not yet implemented"},
      {"1", DataType::int128(), kUs, "error: not yet implemented"},
      {"1", DataType::decimal(10, 2), kUs, "error: not yet implemented"},
      {"1", DataType::datetime(), kUs, "error: not yet implemented"},
      {"1", DataType::time(), kUs, "error: not yet implemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(coerced(c.text, c.target, c.options), c.result) << c.text;
}

TEST(CoerceBytes, JsonTargets) {
  DataType arr = DataType::array(DataType::string());  // the element type is not consulted
  DataType obj = DataType::object({});
  EXPECT_EQ(coerced("[1, \"a\"]", arr), "Array([Int(1), String(\"a\")])");
  EXPECT_EQ(coerced(" [ ] ", arr), "Array([])");
  EXPECT_EQ(coerced("{\"a\":1}", obj), "Object({\"a\": Int(1)})");
  EXPECT_EQ(coerced("5", arr), "error: invalid type: integer `5`, expected a sequence at line 1 column 1");
  EXPECT_EQ(coerced(" \"ab\"", arr), "error: invalid type: string \"ab\", expected a sequence at line 1 column 5");
  EXPECT_EQ(coerced("true", obj), "error: invalid type: boolean `true`, expected a map at line 1 column 4");
  EXPECT_EQ(coerced("null", obj), "error: invalid type: null, expected a map at line 1 column 4");
  EXPECT_EQ(coerced("1.0", obj), "error: invalid type: floating point `1.0`, expected a map at line 1 column 3");
  EXPECT_EQ(coerced("{\"a\":1}", arr), "error: invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(coerced("\n [1]", obj), "error: invalid type: sequence, expected a map at line 2 column 2");
  auto bad = coerce_bytes("[1,", arr, kUs);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::JsonError);
  EXPECT_EQ(bad.error().display(), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(coerced("[1] x", arr), "error: trailing characters at line 1 column 5");
  EXPECT_EQ(coerced("x", arr), "error: expected value at line 1 column 1");
}

TEST(CoerceValue, Table) {
  struct Case {
    Value value;
    DataType target;
    const char* result;
  } cases[] = {
      {Value::integer(5), DataType::null(), "Null"},
      {record({{"a", Value::integer(1)}}), DataType::null(), "Null"},
      {Value(), DataType::integer(), "Null"},
      {Value::boolean(true), DataType::integer(), "Int(1)"},
      {Value::boolean(false), DataType::integer(), "Int(0)"},
      {Value::boolean(true), DataType::string(), "String(\"true\")"},
      {Value::string(""), DataType::integer(), "Null"},
      {Value::string(""), DataType::string(), "String(\"\")"},
      {Value::string("12"), DataType::integer(), "Int(12)"},
      {Value::string("1,5"), DataType::float64(), "Float(15.0)"},
      {Value::string("[1]"), DataType::array(DataType::integer()), "Array([Int(1)])"},
      {Value::binary(std::string_view("ab")), DataType::string(), "String(\"ab\")"},
      {Value::binary(std::string_view("")), DataType::string(), "Null"},
      {Value::binary(std::string_view("7")), DataType::integer(), "Int(7)"},
      {Value::integer(3), DataType::float64(), "Float(3.0)"},
      {Value::integer(-42), DataType::string(), "String(\"-42\")"},
      {Value::int128(-(static_cast<tbx::int128>(1) << 100)), DataType::string(),
       "String(\"-1267650600228229401496703205376\")"},
      {Value::decimal(tbx::BigInt(150), 10, 2), DataType::decimal(5, 0), "Decimal(150, 10, 2)"},
      {Value::decimal(tbx::BigInt(150), 10, 2), DataType::string(), "String(\"\\\"1.50\\\"\")"},
      {Value::datetime(0, "UTC"), DataType::datetime(), "DateTime(0, Some(\"UTC\"))"},
      {Value::datetime(1500), DataType::string(), "String(\"\\\"1970-01-01T00:00:01.500\\\"\")"},
      {Value::time(3723004000000), DataType::string(), "String(\"\\\"1:2:3.004\\\"\")"},
      {Value::float64(1.0), DataType::string(), "String(\"1\")"},
      {Value::float64(1.5), DataType::string(), "String(\"1.5\")"},
      {Value::float64(1e20), DataType::string(), "String(\"100000000000000000000\")"},
      {Value::float64(NAN), DataType::string(), "String(\"NaN\")"},
      {Value::float64(-INFINITY), DataType::string(), "String(\"-inf\")"},
      {array({Value::integer(1), Value::boolean(true)}), DataType::array(DataType::integer()), "Array([Int(1), Int(1)])"},
      {array({Value::integer(1), Value::string("a")}), DataType::string(), "String(\"[1,\\\"a\\\"]\")"},
      {record({{"a", Value::integer(1)}}), DataType::string(), "String(\"{\\\"a\\\":1}\")"},
      {record({{"b", Value::integer(1)}}), DataType::object({Field("a", DataType::integer(), true)}),
       "Object({\"b\": Int(1)})"},
      {Value::boolean(true), DataType::float64(), "error: not yet implemented: coerce Bool(true) to Float"},
      {Value::integer(1), DataType::boolean(), "error: not yet implemented: coerce Int(1) to Bool"},
      {Value::float64(1.5), DataType::integer(), "error: not yet implemented: coerce Float(1.5) to Int"},
      {Value::string("abc"), DataType::integer(),
       "error: Input Error: number parse error: 'invalid digit found' at index 0"},
      {Value::string("x"), DataType::binary(), "error: not yet implemented"},
      {array({Value::integer(1), Value::float64(2.5)}), DataType::array(DataType::integer()),
       "error: not yet implemented: coerce Float(2.5) to Int"},
  };
  for (auto& c : cases) {
    Value v = c.value;
    auto r = coerce_value(v, c.target, false);
    std::string got = r ? debug(v) : "error: " + r.error().display();
    EXPECT_EQ(got, c.result) << debug(c.value) << " to " << debug(c.target);
  }
}

TEST(CoerceValue, DeepObjects) {
  DataType target = DataType::object({Field("a", DataType::integer(), true), Field("b", DataType::float64(), true)});
  Value v = record({{"b", Value::integer(1)}, {"extra", Value::boolean(true)}});
  ASSERT_TRUE(coerce_value(v, target, true));
  EXPECT_EQ(debug(v), "Object({\"b\": Float(1.0), \"extra\": Bool(true), \"a\": Null})");

  Value shallow = record({{"b", Value::integer(1)}});
  ASSERT_TRUE(coerce_value(shallow, target, false));
  EXPECT_EQ(debug(shallow), "Object({\"b\": Int(1)})");

  // deep reaches objects inside arrays inside objects
  DataType nested = DataType::object({Field("l", DataType::array(target), true)});
  Value n = record({{"l", array({record({{"a", Value::boolean(true)}})})}});
  ASSERT_TRUE(coerce_value(n, nested, true));
  EXPECT_EQ(debug(n), "Object({\"l\": Array([Object({\"a\": Int(1), \"b\": Null})])})");
}
