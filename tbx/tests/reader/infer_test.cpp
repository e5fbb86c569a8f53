#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "reader/infer.hpp"
#include "reader/parse.hpp"
#include "../support/vector_reader.hpp"

using namespace tbx::reader;
using tbx::support::array;
using tbx::support::record;
using tbx::support::VectorReader;

namespace {

Field field(const char* name, DataType t, bool nullable) { return Field(name, std::move(t), nullable); }

std::string names(const DataType& t) {
  std::string out;
  for (const Field& f : t.fields()) {
    out += f.name;
    out += f.is_nullable ? "? " : " ";
  }
  return out;
}

}  // namespace

TEST(InferValue, Kinds) {
  EXPECT_EQ(infer_value(Value()), DataType::null());
  EXPECT_EQ(infer_value(Value::boolean(true)), DataType::boolean());
  EXPECT_EQ(infer_value(Value::string("x")), DataType::string());
  EXPECT_EQ(infer_value(Value::binary(std::string_view("x"))), DataType::binary());
  EXPECT_EQ(infer_value(Value::integer(1)), DataType::integer());
  EXPECT_EQ(infer_value(Value::int128(1)), DataType::int128());
  EXPECT_EQ(infer_value(Value::float64(1)), DataType::float64());
  EXPECT_EQ(infer_value(Value::time(5)), DataType::time());
  EXPECT_EQ(infer_value(Value::decimal(tbx::BigInt(150), 10, 2)), DataType::decimal(10, 2));
  EXPECT_EQ(infer_value(Value::datetime(0, "UTC")), DataType::datetime("UTC"));
  EXPECT_EQ(infer_value(Value::datetime(0)), DataType::datetime());
}

TEST(InferValue, ArraysMergeDistinctTypesInFirstSeenOrder) {
  using V = Value;
  EXPECT_EQ(infer_value(array({})), DataType::array(DataType::null()));
  EXPECT_EQ(infer_value(array({V::integer(1), V::boolean(true), V::float64(2.5)})), DataType::array(DataType::float64()));
  EXPECT_EQ(infer_value(array({V::float64(1.5), V::integer(1), V::boolean(true)})), DataType::array(DataType::string()));
  // Duplicates do not take part twice: Int, Bool, Int merges as Int, Bool -> Int.
  EXPECT_EQ(infer_value(array({V::integer(1), V::boolean(true), V::integer(2)})), DataType::array(DataType::integer()));
  EXPECT_EQ(infer_value(array({V(), V::integer(1)})), DataType::array(DataType::integer()));
  EXPECT_EQ(infer_value(array({array({}), array({V::integer(1)})})), DataType::array(DataType::array(DataType::integer())));
  // Many distinct element types (past the linear set).
  tbx::reader::Array many;
  for (int i = 0; i < 40; ++i) many.push_back(record({{std::to_string(i).c_str(), V::integer(i)}}));
  DataType t = infer_value(V::array(many));
  ASSERT_TRUE(t.element().is(TypeKind::Object));
  EXPECT_EQ(t.element().fields().size(), 40u);
}

TEST(InferValue, ObjectsGiveFieldsInMemberOrder) {
  DataType t = infer_value(record({{"b", Value::integer(1)}, {"a", Value()}}));
  EXPECT_EQ(t, DataType::object({field("b", DataType::integer(), false), field("a", DataType::null(), true)}));
}

TEST(CoerceDataType, Pairs) {
  struct Case {
    DataType a, b, merged;
  } cases[] = {
      {DataType::integer(), DataType::float64(), DataType::float64()},
      {DataType::float64(), DataType::integer(), DataType::float64()},
      {DataType::integer(), DataType::boolean(), DataType::integer()},
      {DataType::boolean(), DataType::integer(), DataType::integer()},
      {DataType::boolean(), DataType::float64(), DataType::string()},
      {DataType::null(), DataType::time(), DataType::time()},
      {DataType::binary(), DataType::null(), DataType::binary()},
      {DataType::string(), DataType::integer(), DataType::string()},
      {DataType::decimal(10, 2), DataType::decimal(10, 3), DataType::string()},
      {DataType::decimal(10, 2), DataType::decimal(10, 2), DataType::decimal(10, 2)},
      {DataType::datetime("UTC"), DataType::datetime("+00:00"), DataType::string()},
      {DataType::datetime(), DataType::datetime("UTC"), DataType::string()},
      {DataType::int128(), DataType::integer(), DataType::string()},
      {DataType::array(DataType::null()), DataType::array(DataType::integer()), DataType::array(DataType::integer())},
      {DataType::array(DataType::integer()), DataType::array(DataType::float64()), DataType::array(DataType::float64())},
      {DataType::array(DataType::integer()), DataType::integer(), DataType::string()},
      {DataType::object({}), DataType::array(DataType::integer()), DataType::string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coerce_data_type(c.a, c.b), c.merged) << debug(c.a) << " + " << debug(c.b);
    DataType in_place = c.a;
    merge_data_type(in_place, c.b);
    EXPECT_EQ(in_place, c.merged) << debug(c.a) << " + " << debug(c.b);
  }
}

TEST(CoerceDataType, ListsFoldInOrder) {
  EXPECT_EQ(coerce_data_types({}), DataType::null());
  EXPECT_EQ(coerce_data_types({DataType::boolean(), DataType::integer(), DataType::float64()}), DataType::float64());
  EXPECT_EQ(coerce_data_types({DataType::float64(), DataType::integer(), DataType::boolean()}), DataType::string());
}

TEST(CoerceDataType, FieldMergeSwapRemovesFromTheNewList) {
  DataType x = DataType::object({field("x", DataType::integer(), false)});
  DataType xyz = DataType::object({field("x", DataType::integer(), false), field("y", DataType::string(), false),
                                   field("z", DataType::float64(), false)});
  DataType merged = coerce_data_type(x, xyz);
  EXPECT_EQ(merged, DataType::object({field("x", DataType::integer(), false), field("z", DataType::float64(), true),
                                      field("y", DataType::string(), true)}));

  DataType ab = DataType::object({field("a", DataType::integer(), false), field("b", DataType::integer(), false)});
  DataType bc = DataType::object({field("b", DataType::float64(), false), field("c", DataType::boolean(), false)});
  EXPECT_EQ(coerce_data_type(ab, bc),
            DataType::object({field("a", DataType::integer(), true), field("b", DataType::float64(), false),
                              field("c", DataType::boolean(), true)}));

  // A Null partner makes the field nullable and keeps its type; the partner's own
  // nullability is not consulted.
  DataType a_null = DataType::object({field("a", DataType::null(), true)});
  DataType a_int = DataType::object({field("a", DataType::integer(), true)});
  EXPECT_EQ(coerce_data_type(a_int, a_null), DataType::object({field("a", DataType::integer(), true)}));
  DataType a_strict = DataType::object({field("a", DataType::integer(), false)});
  EXPECT_EQ(coerce_data_type(a_strict, a_int), a_strict);
}

TEST(InferSchema, RecordsUnionTheirKeys) {
  struct Case {
    std::vector<Value> records;
    const char* names;
  } cases[] = {
      {{record({{"x", Value::integer(1)}}),
        record({{"x", Value::integer(1)}, {"y", Value::integer(1)}, {"z", Value::integer(1)}})},
       "x z? y? "},
      {{record({{"a", Value()}}), record({{"a", Value::integer(5)}})}, "a? "},
      {{record({{"a", Value::integer(5)}}), record({{"a", Value()}})}, "a? "},
      {{record({{"a", Value::integer(1)}, {"b", Value::integer(2)}}), record({{"b", Value::integer(2)}, {"c", Value()}})},
       "a? b c? "},
      {{record({{"a", Value::integer(1)}}), Value(), record({{"a", Value::integer(2)}})}, "a "},
  };
  for (auto& c : cases) {
    VectorReader r(c.records);
    auto schema = infer_schema(r);
    ASSERT_TRUE(schema) << schema.error().display();
    EXPECT_EQ(names(*schema), c.names);
    EXPECT_EQ(r.resets, 1);
  }
  VectorReader r({record({{"a", Value()}}), record({{"a", Value::integer(5)}})});
  EXPECT_EQ(*infer_schema(r), DataType::object({field("a", DataType::integer(), true)}));
}

TEST(InferSchema, NonRecordsAndFailures) {
  VectorReader numbers({Value::integer(1), Value::float64(2)});
  EXPECT_EQ(*infer_schema(numbers), DataType::float64());
  VectorReader mixed({record({}), Value::integer(1)});
  EXPECT_EQ(*infer_schema(mixed), DataType::string());

  VectorReader empty({});
  auto none = infer_schema(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), tbx::error::ErrorKind::InputError);
  EXPECT_EQ(none.error().display(), "Input Error: No records found.");
  EXPECT_EQ(empty.resets, 1);

  VectorReader failing({record({}), record({})}, 1);
  auto failed = infer_schema(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "reader failed");
  EXPECT_EQ(failing.resets, 0);
}

// The schema inference merges records without building their types, and skips a record of the
// previous one's keys and kinds; it must agree with the plain fold of coerce_data_type over
// infer_value, swap-remove order included. Every other round is a record stream: the same Keys in
// the same order, each value's kind changing now and then.
TEST(InferSchema, AgreesWithThePlainFold) {
  std::mt19937 rng(7);
  const Key keys[] = {"a", "b", "c", "d", "e", "f", "g"};
  auto scalar = [&](int k) -> Value {
    switch (k) {
      case 0: return Value();
      case 1: return Value::integer(1);
      case 2: return Value::float64(1.5);
      case 3: return Value::boolean(true);
      case 4: return Value::string("s");
      default: return array({Value::integer(1)});
    }
  };
  for (int round = 0; round < 600; ++round) {
    const bool stream = round % 2 == 1;
    std::vector<Value> records;
    int n = 1 + static_cast<int>(rng() % (stream ? 12 : 6));
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6};
    std::vector<int> kinds(7);
    int members = static_cast<int>(rng() % 8);
    for (int r = 0; r < n; ++r) {
      if (!stream || rng() % 8 == 0) {
        std::shuffle(order.begin(), order.end(), rng);
        members = static_cast<int>(rng() % 8);
      }
      Object o;
      for (int m = 0; m < members; ++m) {
        if (!stream || r == 0 || rng() % 4 == 0) kinds[m] = static_cast<int>(rng() % 7);
        Value v = kinds[m] == 6 ? record({{"x", scalar(static_cast<int>(rng() % 6))}}) : scalar(kinds[m]);
        o.insert(stream ? keys[order[m]] : Key(keys[order[m]].view()), std::move(v));
      }
      records.push_back(Value::object(std::move(o)));
    }
    DataType fold = infer_value(records[0]);
    for (std::size_t i = 1; i < records.size(); ++i) fold = coerce_data_type(std::move(fold), infer_value(records[i]));
    VectorReader reader(records);
    EXPECT_EQ(*infer_schema(reader), fold) << "round " << round;
  }
}

TEST(InferBytes, MatchesTheTypeOfParseBytes) {
  for (const char* text : {"42", "-0", "1,5", "1.5", "1e3", "NaN", "-inf", "true", "True", "1", "", " 5", "[1,",
                           "[1,2]", "{}", "{\"a\":null}", "x"})
    EXPECT_EQ(infer_bytes(text), infer_value(parse_bytes(text))) << text;
}
