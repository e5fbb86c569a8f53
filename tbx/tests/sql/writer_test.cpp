#include "sql/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../writers/support.hpp"

namespace {

using namespace tbx::testing;
using tbx::reader::DataType;
using tbx::reader::Value;
using tbx::sql::writer::Syntax;

constexpr Syntax kAll[] = {Syntax::Postgres, Syntax::Mysql, Syntax::Sqlite};

Written write_sql(Syntax syntax, bool create, DataType schema, std::vector<Value> rows, std::string table = "mytable") {
  tbx::sql::writer::Options options{syntax, create, std::move(table)};
  return capture(
      [&](tbx::io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> in) {
        return tbx::sql::writer::write(std::move(out), std::move(in), options);
      },
      std::make_unique<SchemaReader>(std::move(schema), std::move(rows)));
}

DataType id_name() { return schema({field("id", DataType::integer(), false), field("name", DataType::string())}); }
std::vector<Value> ann_and_null() {
  return {rec({{"id", Value::integer(1)}, {"name", Value::string("Ann")}}), rec({{"id", Value::integer(2)}})};
}

TEST(SqlWriter, SampleScripts) {
  auto lite = write_sql(Syntax::Sqlite, true, id_name(), ann_and_null());
  ASSERT_TRUE(lite.result);
  EXPECT_EQ(lite.output, lines("CREATE TABLE [mytable] (", "  [id] INT,", "  [name] TEXT NULL", ");", "",
                               "INSERT INTO [mytable] ([id],[name])", "VALUES", "(1,'Ann'),", "(2,NULL);"));
  auto pg = write_sql(Syntax::Postgres, true, id_name(), ann_and_null());
  EXPECT_EQ(pg.output, lines("CREATE TABLE \"mytable\" (", "  \"id\" bigint,", "  \"name\" text NULL", ");", "",
                             "INSERT INTO \"mytable\" (\"id\",\"name\")", "VALUES", "(1,'Ann'),", "(2,NULL);"));
  auto my = write_sql(Syntax::Mysql, true, id_name(), ann_and_null());
  EXPECT_EQ(my.output, lines("CREATE TABLE `mytable` (", "  `id` BIGINT,", "  `name` VARCHAR(1024) NULL", ");", "",
                             "INSERT INTO `mytable` (`id`,`name`)", "VALUES", "(1,'Ann'),", "(2,NULL);"));
  auto bare = write_sql(Syntax::Sqlite, false, id_name(), ann_and_null());
  EXPECT_EQ(bare.output, lines("INSERT INTO [mytable] ([id],[name])", "VALUES", "(1,'Ann'),", "(2,NULL);"));
}

TEST(SqlWriter, NoFieldsAndNoRows) {
  auto none = write_sql(Syntax::Postgres, true, schema({}), {rec({}), rec({})}, "t");
  EXPECT_EQ(none.output, lines("CREATE TABLE \"t\" (", "", ");", "", "INSERT INTO \"t\" ()", "VALUES", "(),", "();"));
  // Without rows the INSERT is left out: an empty VALUES list is not SQL.
  auto empty = write_sql(Syntax::Sqlite, true, id_name(), {});
  ASSERT_TRUE(empty.result);
  EXPECT_EQ(empty.output, lines("CREATE TABLE [mytable] (", "  [id] INT,", "  [name] TEXT NULL", ");", ""));
  EXPECT_EQ(write_sql(Syntax::Mysql, false, id_name(), {}).output, "");
}

TEST(SqlWriter, Identifiers) {
  struct Case {
    std::string_view name;
    const char* pg;
    const char* my;
    const char* lite;
  } cases[] = {
      {"plain", "\"plain\"", "`plain`", "[plain]"},
      {"a\"b", "\"a\"\"b\"", "`a\"b`", "[a\"b]"},
      {"a`b", "\"a`b\"", "`a``b`", "[a`b]"},
      {"a]b", "\"a]b\"", "`a]b`", "\"a]b\""},
      {"a]\"b", "\"a]\"\"b\"", "`a]\"b`", "\"a]\"\"b\""},
      {"", "\"\"", "``", "[]"},
      {"x y.z naïve", "\"x y.z naïve\"", "`x y.z naïve`", "[x y.z naïve]"},
      {"'); DROP TABLE t; --", "\"'); DROP TABLE t; --\"", "`'); DROP TABLE t; --`", "['); DROP TABLE t; --]"},
  };
  for (const auto& c : cases) {
    const char* want[] = {c.pg, c.my, c.lite};
    for (int d = 0; d < 3; ++d) {
      std::string s;
      tbx::sql::writer::write_identifier(s, kAll[d], c.name);
      EXPECT_EQ(s, want[d]) << c.name;
    }
  }
}

TEST(SqlWriter, ColumnTypes) {
  struct Case {
    DataType type;
    const char* pg;
    const char* my;
    const char* lite;
  } cases[] = {
      {DataType::null(), "text", "VARCHAR(1024)", "TEXT"},
      {DataType::boolean(), "boolean", "BOOLEAN", "INT"},
      {DataType::string(), "text", "VARCHAR(1024)", "TEXT"},
      {DataType::binary(), "bytea", "BLOB", "BLOB"},
      {DataType::integer(), "bigint", "BIGINT", "INT"},
      {DataType::int128(), "bigint", "BIGINT", "TEXT"},
      {DataType::decimal(10, 2), "decimal(10, 2)", "DECIMAL(10, 2)", "TEXT"},
      {DataType::decimal(38, 9), "decimal(38, 9)", "DECIMAL(38, 9)", "TEXT"},
      {DataType::float64(), "double precision", "DOUBLE", "REAL"},
      {DataType::array(DataType::integer()), "json", "JSON", "TEXT"},
      {schema({field("a", DataType::integer())}), "json", "JSON", "TEXT"},
      {DataType::datetime(), "timestamp", "DATETIME", "TEXT"},
      {DataType::datetime("UTC"), "timestamptz", "DATETIME", "TEXT"},
      {DataType::time(), "time", "TIME", "TEXT"},
  };
  for (const auto& c : cases) {
    const char* want[] = {c.pg, c.my, c.lite};
    for (int d = 0; d < 3; ++d) EXPECT_EQ(tbx::sql::writer::data_type(kAll[d], c.type), want[d]) << want[d];
  }
}

TEST(SqlWriter, Literals) {
  const double inf = std::numeric_limits<double>::infinity();
  const tbx::int128 max128 = static_cast<tbx::int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  struct Case {
    DataType column;
    Value value;
    const char* pg;
    const char* my;
    const char* lite;
  } cases[] = {
      {DataType::string(), Value::null(), "NULL", "NULL", "NULL"},
      {DataType::boolean(), Value::boolean(true), "TRUE", "TRUE", "TRUE"},
      {DataType::boolean(), Value::boolean(false), "FALSE", "FALSE", "FALSE"},
      {DataType::string(), Value::string("O'Brien"), "'O''Brien'", "'O''Brien'", "'O''Brien'"},
      {DataType::string(), Value::string("a\\b"), "'a\\b'", "'a\\\\b'", "'a\\b'"},
      {DataType::string(), Value::string("'); DROP TABLE t; --"), "'''); DROP TABLE t; --'",
       "'''); DROP TABLE t; --'", "'''); DROP TABLE t; --'"},
      {DataType::string(), Value::string("\\'"), "'\\'''", "'\\\\'''", "'\\'''"},
      {DataType::string(), Value::string("line\nbreak\x01"), "'line\nbreak\x01'", "'line\nbreak\x01'",
       "'line\nbreak\x01'"},
      {DataType::integer(), Value::integer(-5), "-5", "-5", "-5"},
      {DataType::integer(), Value::integer(INT64_MIN), "-9223372036854775808", "-9223372036854775808",
       "-9223372036854775808"},
      {DataType::int128(), Value::int128(max128), "170141183460469231731687303715884105727",
       "170141183460469231731687303715884105727", "'170141183460469231731687303715884105727'"},
      {DataType::decimal(10, 2), Value::decimal(tbx::BigInt(-150), 10, 2), "-1.50", "-1.50", "'-1.50'"},
      {DataType::float64(), Value::float64(0.1), "0.1", "0.1", "0.1"},
      {DataType::float64(), Value::float64(3.0), "3", "3", "3"},
      {DataType::float64(), Value::float64(1e-7), "0.0000001", "0.0000001", "0.0000001"},
      {DataType::float64(), Value::float64(1e21), "1000000000000000000000", "1000000000000000000000",
       "1000000000000000000000"},
      {DataType::float64(), Value::float64(std::nan("")), "'NaN'", "NULL", "NULL"},
      {DataType::float64(), Value::float64(inf), "'Infinity'", "NULL", "9e999"},
      {DataType::float64(), Value::float64(-inf), "'-Infinity'", "NULL", "-9e999"},
      {DataType::datetime(), Value::datetime(1704164645000), "'2024-01-02T03:04:05'", "'2024-01-02T03:04:05'",
       "'2024-01-02T03:04:05'"},
      {DataType::datetime(), Value::datetime(1500), "'1970-01-01T00:00:01.500'", "'1970-01-01T00:00:01.500'",
       "'1970-01-01T00:00:01.500'"},
      {DataType::time(), Value::time(47109123456789), "'13:5:9.123456'", "'13:5:9.123456'", "'13:5:9.123456'"},
      {DataType::time(), Value::time(32703042000000), "'9:5:3.042000'", "'9:5:3.042000'", "'9:5:3.042000'"},
      {DataType::array(DataType::string()), Value::array({Value::integer(1), Value::string("it's")}),
       "'[1,\"it''s\"]'", "'[1,\"it''s\"]'", "'[1,\"it''s\"]'"},
      {DataType::array(DataType::string()), Value::array({Value::string("a\\b")}), "'[\"a\\\\b\"]'",
       "'[\"a\\\\\\\\b\"]'", "'[\"a\\\\b\"]'"},
      {DataType::binary(), Value::null(), "NULL", "NULL", "NULL"},
  };
  for (const auto& c : cases) {
    const char* want[] = {c.pg, c.my, c.lite};
    for (int d = 0; d < 3; ++d) {
      std::string out, scratch;
      auto r = tbx::sql::writer::write_literal(out, kAll[d], c.column, c.value, scratch);
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(out, want[d]) << tbx::reader::debug(c.value) << " in dialect " << d;
    }
  }
}

TEST(SqlWriter, UnsupportedValuesFailAfterTheHeader) {
  for (Syntax syntax : kAll) {
    auto zoned = write_sql(syntax, false, schema({field("t", DataType::datetime("UTC"))}), {rec({})}, "z");
    ASSERT_FALSE(zoned.result);
    EXPECT_EQ(zoned.result.error().display(), "Timezones are not supported yet");
    EXPECT_TRUE(zoned.output.ends_with("VALUES\n(")) << zoned.output;

    auto bin = write_sql(syntax, false, schema({field("n", DataType::integer()), field("b", DataType::binary())}),
                         {rec({{"n", Value::integer(1)}}), rec({{"n", Value::integer(2)}, {"b", Value::binary("x")}})},
                         "z");
    ASSERT_FALSE(bin.result);
    EXPECT_EQ(bin.result.error().display(), "Binary columns in SQL are not supported");
    EXPECT_TRUE(bin.output.ends_with("VALUES\n(1,NULL),\n(2,")) << bin.output;
  }
}

TEST(SqlWriter, ReaderErrorsPassThrough) {
  auto w = capture(
      [](tbx::io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> in) {
        return tbx::sql::writer::write(std::move(out), std::move(in), {Syntax::Sqlite, true, "t"});
      },
      std::make_unique<SchemaReader>(id_name(), ann_and_null(), kFailSchema));
  EXPECT_EQ(w.result.error().display(), "schema failed");
  EXPECT_EQ(w.output, "");
  w = capture(
      [](tbx::io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> in) {
        return tbx::sql::writer::write(std::move(out), std::move(in), {Syntax::Sqlite, false, "t"});
      },
      std::make_unique<SchemaReader>(id_name(), ann_and_null(), 1));
  EXPECT_EQ(w.result.error().display(), "reader failed");
  EXPECT_EQ(w.output, lines("INSERT INTO [t] ([id],[name])", "VALUES") + "(1,'Ann')");
}

}  // namespace
