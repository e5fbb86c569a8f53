#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reader/rows.hpp"
#include "../support/vector_reader.hpp"

using namespace tbx::reader;
using tbx::support::record;
using tbx::support::FixedSchemaReader;
using tbx::support::VectorReader;

namespace {

// Every row as its values' debug forms, "a|b" per row; an error ends the text with "!message".
std::string drain(RowIterator& rows) {
  std::string out;
  Row row;
  while (true) {
    auto more = rows.next(row);
    if (!more) return out + "!" + more.error().display();
    if (!*more) return out;
    for (std::size_t i = 0; i < rows.fields().size(); ++i) {
      Value v;
      auto r = row.take_field_value(v);
      if (!r) return out + "!" + r.error().display();
      out += (i ? "|" : "") + debug(v);
    }
    out += ";";
  }
}

std::unique_ptr<VectorReader> reader_of(std::vector<Value> values) {
  return std::make_unique<VectorReader>(std::move(values));
}

}  // namespace

TEST(Rows, SchemaOrderMissingKeysAndCoercion) {
  auto rows = into_rows(reader_of({
      record({{"a", Value::integer(1)}, {"b", Value::string("x")}}),
      record({{"b", Value::integer(2)}, {"a", Value::float64(1.5)}, {"extra", Value::boolean(true)}}),
      record({{"b", Value::boolean(true)}}),
  }));
  ASSERT_TRUE(rows) << rows.error().display();
  // a: Int then Float -> Float; b: String wins; extra joins the schema at the end.
  EXPECT_EQ(drain(*rows),
            "Float(1.0)|String(\"x\")|Null;Float(1.5)|String(\"2\")|Bool(true);Null|String(\"true\")|Null;");
}

TEST(Rows, RecordOrderDoesNotMatter) {
  DataType schema = DataType::object({Field("a", DataType::integer(), false), Field("b", DataType::integer(), false)});
  auto rows = into_rows(std::make_unique<FixedSchemaReader>(
      schema, std::vector<Value>{record({{"b", Value::integer(2)}, {"x", Value::integer(0)}, {"a", Value::integer(1)}}),
                                 record({})}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(drain(*rows), "Int(1)|Int(2);Null|Null;");
}

// Readers that build their keys once give the same Key in every record, which is matched by
// pointer; a record that breaks the pattern must still be read by name.
TEST(Rows, SharedKeysAndRecordsThatBreakThePattern) {
  Key a("a"), b("b");
  auto make = [&](Key k1, Value v1, Key k2, Value v2) {
    Object o;
    o.insert(k1, std::move(v1));
    o.insert(k2, std::move(v2));
    return Value::object(std::move(o));
  };
  DataType schema = DataType::object({Field("a", DataType::integer(), false), Field("b", DataType::integer(), false)});
  auto rows = into_rows(std::make_unique<FixedSchemaReader>(
      schema, std::vector<Value>{make(a, Value::integer(1), b, Value::integer(2)),
                                 make(a, Value::integer(3), b, Value::integer(4)),
                                 make(b, Value::integer(6), a, Value::integer(5)),
                                 make(Key("a"), Value::integer(7), Key("c"), Value::integer(9)),
                                 make(a, Value::integer(8), b, Value::integer(9))}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(drain(*rows), "Int(1)|Int(2);Int(3)|Int(4);Int(5)|Int(6);Int(7)|Null;Int(8)|Int(9);");
}

TEST(Rows, FieldNamedTwiceGetsNullTheSecondTime) {
  DataType schema = DataType::object({Field("a", DataType::integer(), false), Field("a", DataType::integer(), false)});
  auto rows = into_rows(std::make_unique<FixedSchemaReader>(schema, std::vector<Value>{record({{"a", Value::integer(1)}})}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(drain(*rows), "Int(1)|Null;");
}

TEST(Rows, Errors) {
  auto numbers = into_rows(reader_of({Value::integer(1), Value::integer(2)}));
  ASSERT_FALSE(numbers);
  EXPECT_EQ(numbers.error().display(), "Expected an object");

  auto mixed = into_rows(reader_of({record({{"a", Value::integer(1)}}), Value::integer(2)}));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().display(), "Expected an object");

  auto empty = into_rows(reader_of({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Input Error: No records found.");

  // A null among records: the schema stays an Object, the null is an error item.
  auto with_null = into_rows(reader_of({record({{"a", Value::integer(1)}}), Value(), record({{"a", Value::integer(2)}})}));
  ASSERT_TRUE(with_null);
  EXPECT_EQ(drain(*with_null), "Int(1);!Expected object");

  // Merged to Float from true, 1, 1.5: the Bool cannot become a Float.
  auto coercion = into_rows(reader_of({record({{"a", Value::boolean(true)}}), record({{"a", Value::integer(1)}}),
                                       record({{"a", Value::float64(1.5)}})}));
  ASSERT_TRUE(coercion);
  EXPECT_EQ(drain(*coercion), "!not yet implemented: coerce Bool(true) to Float");

  auto no_fields = into_rows(std::make_unique<FixedSchemaReader>(DataType::object({}), std::vector<Value>{}));
  ASSERT_TRUE(no_fields);
  EXPECT_EQ(drain(*no_fields), "");
}
