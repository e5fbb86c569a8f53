// Files our Parquet writer produces, read by DuckDB, give the values we wrote: every model type,
// nulls at every level, nested lists and structs, empty inputs and several row groups.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../arrow/test_rows.hpp"
#include "duckdb_oracle.hpp"
#include "io/buffered_output.hpp"
#include "io/mapped_file.hpp"
#include "parquet/reader.hpp"
#include "parquet/writer.hpp"

namespace tbx {
namespace {

using reader::DataType;
using reader::Field;
using reader::Value;
using testing::record;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/tbx_parquet_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

Result<void> write_file(const std::string& path, DataType schema, std::vector<Value> rows) {
  TBX_TRY(io::BufferedOutput out, io::BufferedOutput::create(path));
  return parquet::writer::write(std::move(out), std::make_unique<testing::VectorReader>(std::move(schema), std::move(rows)), {});
}

std::vector<Value> read_back(const std::string& path) {
  std::vector<Value> out;
  auto file = io::MappedFile::open(path);
  EXPECT_TRUE(file.has_value());
  auto r = parquet::reader::Reader::open(std::move(*file));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  if (!r) return out;
  Value v;
  for (;;) {
    auto more = (*r)->next(v);
    EXPECT_TRUE(more.has_value()) << (more ? "" : more.error().display());
    if (!more || !*more) break;
    out.push_back(v);
  }
  return out;
}

Value dec(long long unscaled, int p, int s) { return Value::decimal(BigInt(unscaled), static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(s)); }

DataType all_kinds_schema() {
  return DataType::object({
      Field("b", DataType::boolean(), true),
      Field("s", DataType::string(), true),
      Field("bin", DataType::binary(), true),
      Field("i", DataType::integer(), false),
      Field("big", DataType::int128(), true),
      Field("d10", DataType::decimal(10, 2), true),
      Field("d4", DataType::decimal(4, 1), true),
      Field("d38", DataType::decimal(38, 4), true),
      Field("f", DataType::float64(), true),
      Field("dt", DataType::datetime(), true),
      Field("dtz", DataType::datetime("UTC"), true),
      Field("tm", DataType::time(), true),
      Field("arr", DataType::array(DataType::integer()), true),
      Field("arr_s", DataType::array(DataType::string()), true),
      Field("nested", DataType::array(DataType::array(DataType::integer())), true),
      Field("obj", DataType::object({Field("a", DataType::integer(), true), Field("t", DataType::string(), true),
                                     Field("inner", DataType::object({Field("x", DataType::float64(), true)}), true)}),
            true),
      Field("arr_obj", DataType::array(DataType::object({Field("k", DataType::integer(), true)})), true),
      Field("empty", DataType::object({}), true),
  });
}

std::vector<Value> all_kinds_rows(int n) {
  std::vector<Value> rows;
  for (int i = 0; i < n; ++i) {
    const bool nul = i % 5 == 4;
    auto maybe = [&](Value v) { return nul ? Value() : std::move(v); };
    reader::Array arr, arr_s, nested, arr_obj;
    for (int k = 0; k < i % 4; ++k) {
      arr.push_back(k == 1 ? Value() : Value::integer(i * 10 + k));
      arr_s.push_back(Value::string("e" + std::to_string(k) + std::string(static_cast<std::size_t>(k * 10), 'x')));
      nested.push_back(k == 2 ? Value() : Value::array({Value::integer(k), Value::integer(-k)}));
      arr_obj.push_back(record({{"k", k == 0 ? Value() : Value::integer(k)}}));
    }
    if (i % 4 == 3) nested.push_back(Value::array());
    rows.push_back(record({
        {"b", maybe(Value::boolean(i % 3 == 0))},
        {"s", maybe(Value::string(i % 2 ? "text " + std::to_string(i) : "a longer text that is not stored inline " + std::to_string(i)))},
        {"bin", maybe(Value::binary(std::string("\x00\xff", 2) + std::to_string(i)))},
        {"i", Value::integer(static_cast<std::int64_t>(i) * 1000000007LL - 5)},
        {"big", maybe(Value::int128((static_cast<tbx::int128>(i) << 100) - 3))},
        {"d10", maybe(dec(-12345678 + i * 1001, 10, 2))},
        {"d4", maybe(dec(i % 2 ? -999 : 999, 4, 1))},
        {"d38", maybe(dec(1234567890123456789LL - i, 38, 4))},
        {"f", maybe(Value::float64(i * 0.25 - 3.5))},
        {"dt", maybe(Value::datetime(1700000000123LL + i * 86400000LL))},
        {"dtz", maybe(Value::datetime(-1700000000000LL + i, "UTC"))},
        {"tm", maybe(Value::time(1500000000LL + i * 1000000LL))},
        {"arr", maybe(Value::array(arr))},
        {"arr_s", i % 7 == 3 ? Value() : Value::array(arr_s)},
        {"nested", maybe(Value::array(nested))},
        {"obj", i % 6 == 1 ? Value()
                           : record({{"a", Value::integer(i)},
                                     {"t", i % 3 ? Value::string("o" + std::to_string(i)) : Value()},
                                     {"inner", i % 4 == 0 ? Value() : record({{"x", Value::float64(i / 8.0)}})}})},
        {"arr_obj", maybe(Value::array(arr_obj))},
        {"empty", Value::object()},
    }));
  }
  return rows;
}

void expect_same_rows(const std::vector<Value>& expected, const std::vector<Value>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(reader::debug(expected[i]), reader::debug(actual[i])) << "row " << i;
}

TEST(ParquetWriter, DuckDbReadsEveryKindWeWrite) {
  TempDir dir;
  const std::string path = dir.path + "/kinds.parquet";
  ASSERT_TRUE(write_file(path, all_kinds_schema(), all_kinds_rows(40)).has_value());
  testing::DuckDbOracle db;
  const auto ours = read_back(path);
  ASSERT_EQ(ours.size(), 40u);
  // DuckDB names the UTC of its session "Etc/UTC".
  auto theirs = db.rows("SELECT * FROM '" + path + "'");
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    std::string t = reader::debug(theirs[i]);
    for (std::size_t at; (at = t.find("\"Etc/UTC\"")) != std::string::npos;) t.replace(at, 9, "\"UTC\"");
    ASSERT_EQ(t, reader::debug(ours[i])) << "row " << i;
  }
  EXPECT_EQ(db.scalar("SELECT string_agg(column_type, ',') FROM (DESCRIBE SELECT * FROM '" + path + "')"),
            "BOOLEAN,VARCHAR,BLOB,BIGINT,DECIMAL(38,0),DECIMAL(10,2),DECIMAL(4,1),DECIMAL(38,4),DOUBLE,TIMESTAMP,"
            "TIMESTAMP WITH TIME ZONE,TIME,BIGINT[],VARCHAR[],BIGINT[][],STRUCT(a BIGINT, t VARCHAR, \"inner\" STRUCT(x DOUBLE)),"
            "STRUCT(k BIGINT)[],INTEGER");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM '" + path + "' WHERE \"empty\" IS NULL"), "40");
}

TEST(ParquetWriter, ReadsBackWhatItWrote) {
  TempDir dir;
  const std::string path = dir.path + "/kinds.parquet";
  auto rows = all_kinds_rows(40);
  ASSERT_TRUE(write_file(path, all_kinds_schema(), rows).has_value());
  const auto ours = read_back(path);
  ASSERT_EQ(ours.size(), rows.size());
  // Int128 reads back as the decimal of 38 digits holding it; empty objects as Null.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    reader::Object& o = rows[i].as_object();
    Value* big = o.find("big");
    if (!big->is_null()) *big = Value::decimal(BigInt(big->as_int128()), 38, 0);
    *o.find("empty") = Value();
    ASSERT_EQ(reader::debug(rows[i]), reader::debug(ours[i])) << "row " << i;
  }
}

TEST(ParquetWriter, KeepsTimeZonesThroughTheStoredArrowSchema) {
  TempDir dir;
  const std::string path = dir.path + "/zone.parquet";
  ASSERT_TRUE(write_file(path, DataType::object({Field("t", DataType::datetime("Europe/Paris"), true)}),
                         {record({{"t", Value::datetime(1000, "Europe/Paris")}})})
                  .has_value());
  auto file = io::MappedFile::open(path);
  auto r = parquet::reader::Reader::open(std::move(*file));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(reader::debug(*(*r)->infer_schema()), reader::debug(DataType::object({Field("t", DataType::datetime("Europe/Paris"), true)})));
  expect_same_rows({record({{"t", Value::datetime(1000, "Europe/Paris")}})}, read_back(path));
}

TEST(ParquetWriter, EmptyInputGivesAFileWithTheSchemaAndNoRowGroup) {
  TempDir dir;
  const std::string path = dir.path + "/empty.parquet";
  ASSERT_TRUE(write_file(path, all_kinds_schema(), {}).has_value());
  testing::DuckDbOracle db;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM '" + path + "'"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM (DESCRIBE SELECT * FROM '" + path + "')"), "18");
  EXPECT_EQ(db.scalar("SELECT num_row_groups FROM parquet_file_metadata('" + path + "')"), "0");
  EXPECT_TRUE(read_back(path).empty());
}

TEST(ParquetWriter, StartsANewRowGroupAfter1048576Rows) {
  TempDir dir;
  const std::string path = dir.path + "/groups.parquet";
  const int n = 1048576 + 1500;
  std::vector<Value> rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) rows.push_back(record({{"i", Value::integer(i)}, {"s", i % 3 ? Value::string("v") : Value()}}));
  ASSERT_TRUE(write_file(path, DataType::object({Field("i", DataType::integer(), false), Field("s", DataType::string(), true)}),
                         std::move(rows))
                  .has_value());
  testing::DuckDbOracle db;
  EXPECT_EQ(db.scalar("SELECT string_agg(row_group_num_rows::VARCHAR, ',' ORDER BY row_group_id) FROM parquet_metadata('" + path +
                      "') WHERE column_id = 0"),
            "1048576,1500");
  EXPECT_EQ(db.scalar("SELECT sum(i)::VARCHAR || ' ' || count(s)::VARCHAR FROM '" + path + "'"),
            std::to_string(static_cast<long long>(n - 1) * n / 2) + " " + std::to_string(n - (n + 2) / 3));
}

}  // namespace
}  // namespace tbx
