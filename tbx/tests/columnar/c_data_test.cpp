// Import through the C data interface, checked on the SQL engine's own Arrow results.
#include "columnar/c_data.hpp"

#include <duckdb.h>
#include <gtest/gtest.h>

#include "arrow/mapping.hpp"

namespace tbx::columnar {
namespace {

using reader::Value;

struct Query {
  columnar::Schema schema;
  std::vector<Value> rows;
};

// Runs `sql` in a fresh in-memory database and imports every result batch.
Result<Query> run(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_arrow result = nullptr;
  Query q;
  auto done = [&](Result<Query> r) {
    duckdb_destroy_arrow(&result);
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return r;
  };
  if (duckdb_query_arrow(con, sql.c_str(), &result) != DuckDBSuccess)
    return done(Error::duckdb(duckdb_query_arrow_error(result)));
  ArrowSchema schema{};
  auto schema_ptr = reinterpret_cast<duckdb_arrow_schema>(&schema);
  EXPECT_EQ(duckdb_query_arrow_schema(result, &schema_ptr), DuckDBSuccess);
  auto imported = import_schema(&schema);
  EXPECT_EQ(schema.release, nullptr);
  if (!imported) return done(imported.error());
  q.schema = *imported;
  const auto type = DataType::struct_(q.schema.fields);
  arrow::ValueDecoder decoder(*type);
  for (;;) {
    ArrowArray array{};
    auto array_ptr = reinterpret_cast<duckdb_arrow_array>(&array);
    EXPECT_EQ(duckdb_query_arrow_array(result, &array_ptr), DuckDBSuccess);
    if (!array.release) break;
    if (array.length == 0) {
      array.release(&array);
      break;
    }
    auto batch = import_array(&array, type);
    EXPECT_EQ(array.release, nullptr);
    if (!batch) return done(batch.error());
    for (std::int64_t i = 0; i < (*batch)->length(); ++i) {
      auto v = decoder.get(**batch, i);
      if (!v) return done(v.error());
      q.rows.push_back(*v);
    }
  }
  return done(std::move(q));
}

Value row(std::vector<std::pair<const char*, Value>> members) {
  reader::Object o;
  for (auto& [k, v] : members) o.insert(reader::Key(k), std::move(v));
  return Value::object(std::move(o));
}

TEST(CDataImport, DuckDBResultsOfEveryCommonType) {
  auto q = run(R"(
    SELECT * FROM (VALUES
      (1::BIGINT, 2::INTEGER, 'text'::VARCHAR, 1.5::DOUBLE, true,
       TIMESTAMP '2024-01-02 03:04:05.678', DATE '1970-01-02', TIME '01:02:03.5',
       (-12.34)::DECIMAL(10,2), '\x00\xFF'::BLOB, [1, NULL, 3], {'a': 1, 'b': 'x'}),
      (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
      (-1, -2, '', -0.25, false, TIMESTAMP '1969-12-31 23:59:59.999', DATE '1969-12-31', TIME '00:00:00',
       123456789.01::DECIMAL(38,2), ''::BLOB, [], {'a': NULL, 'b': NULL})
    ) t(big, i, s, d, b, ts, dt, tm, dec, bl, l, st))");
  ASSERT_TRUE(q) << q.error().display();
  ASSERT_EQ(q->rows.size(), 3u);
  auto schema = arrow::datatype_from_arrow(*DataType::struct_(q->schema.fields));
  ASSERT_TRUE(schema) << schema.error().display();
  EXPECT_EQ(reader::debug(*schema).substr(0, 20), "Object([Field { name");
  const Value first = row({
      {"big", Value::integer(1)},
      {"i", Value::integer(2)},
      {"s", Value::string("text")},
      {"d", Value::float64(1.5)},
      {"b", Value::boolean(true)},
      {"ts", Value::datetime(1704164645678)},
      {"dt", Value::datetime(86400000)},
      {"tm", Value::time(3723500000000)},
      {"dec", Value::decimal(BigInt(-1234), 38, 2)},  // the VALUES rows share DECIMAL(38,2)
      {"bl", Value::binary(std::string_view("\x00\xff", 2))},
      {"l", Value::array({Value::integer(1), Value(), Value::integer(3)})},
      {"st", row({{"a", Value::integer(1)}, {"b", Value::string("x")}})},
  });
  EXPECT_EQ(q->rows[0], first) << reader::debug(q->rows[0]);
  for (const auto& e : q->rows[1].as_object()) EXPECT_TRUE(e.value.is_null()) << e.key.view();
  const Value& third = q->rows[2];
  EXPECT_EQ(*third.as_object().find("ts"), Value::datetime(-1));
  EXPECT_EQ(*third.as_object().find("dt"), Value::datetime(-86400000));
  EXPECT_EQ(*third.as_object().find("dec"), Value::decimal(BigInt(12345678901), 38, 2));
  EXPECT_EQ(*third.as_object().find("l"), Value::array());
  EXPECT_EQ(*third.as_object().find("st"), row({{"a", Value()}, {"b", Value()}}));
}

TEST(CDataImport, TimestampWithTimeZoneKeepsItsZone) {
  auto q = run("SELECT TIMESTAMPTZ '2024-01-01 00:00:00+00' AS t");
  ASSERT_TRUE(q) << q.error().display();
  const auto& t = q->schema.fields[0].type;
  ASSERT_TRUE(t->is(TypeId::Timestamp));
  ASSERT_TRUE(t->timezone().has_value());
  ASSERT_EQ(q->rows.size(), 1u);
  const Value& v = *q->rows[0].as_object().find("t");
  EXPECT_EQ(v.datetime_millis(), 1704067200000);
  EXPECT_EQ(v.datetime_zone(), std::optional<std::string_view>(*t->timezone()));
}

TEST(CDataImport, ManyBatches) {
  auto q = run("SELECT range AS n, range::VARCHAR AS s FROM range(10000)");
  ASSERT_TRUE(q) << q.error().display();
  ASSERT_EQ(q->rows.size(), 10000u);
  for (std::size_t i = 0; i < q->rows.size(); i += 997)
    EXPECT_EQ(q->rows[i], row({{"n", Value::integer(static_cast<std::int64_t>(i))}, {"s", Value::string(std::to_string(i))}}));
}

// A hand-made producer that counts its release calls.
struct Producer {
  int released = 0;
  std::vector<std::int32_t> offsets{0, 2, 2, 5};
  std::string data = "abxyz";
  std::vector<std::uint8_t> validity{0b101};
  const void* buffers[3];
  ArrowArray array{};

  ArrowArray* make(std::int64_t length = 3) {
    buffers[0] = validity.data();
    buffers[1] = offsets.data();
    buffers[2] = data.data();
    array = ArrowArray{length, -1, 0, 3, 0, buffers, nullptr, nullptr, &release, this};
    return &array;
  }
  static void release(ArrowArray* a) {
    static_cast<Producer*>(a->private_data)->released++;
    a->release = nullptr;
  }
};

TEST(CDataImport, ReleaseRunsWhenTheLastArrayIsGone) {
  Producer p;
  ArrayPtr slice;
  {
    auto a = import_array(p.make(), DataType::utf8());
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ((*a)->null_count(), 1);
    EXPECT_EQ((*a)->bytes(2), "xyz");
    slice = (*a)->slice(2, 1);
  }
  EXPECT_EQ(p.released, 0);
  EXPECT_EQ(slice->bytes(0), "xyz");
  slice.reset();
  EXPECT_EQ(p.released, 1);
}

TEST(CDataImport, LyingProducersAreRefusedAndStillReleased) {
  struct Case {
    const char* what;
    void (*damage)(Producer&);
  } cases[] = {
      {"decreasing offsets", [](Producer& p) { p.offsets = {0, 3, 2, 5}; }},
      {"negative offset", [](Producer& p) { p.offsets = {-1, 2, 2, 5}; }},
      {"invalid UTF-8", [](Producer& p) { p.data = "ab\xff\xfez"; }},
  };
  for (const auto& c : cases) {
    Producer p;
    c.damage(p);
    auto a = import_array(p.make(), DataType::utf8());
    EXPECT_FALSE(a) << c.what;
    if (!a) {
      EXPECT_EQ(a.error().kind(), error::ErrorKind::ColumnarError);
    }
    EXPECT_EQ(p.released, 1) << c.what;
  }
  Producer p;
  ArrowArray* arr = p.make();
  arr->n_buffers = 2;
  EXPECT_FALSE(import_array(arr, DataType::utf8()));
  EXPECT_EQ(p.released, 1);
}

TEST(CDataImport, FormatsAreParsed) {
  struct Case {
    const char* format;
    const char* type;
  } cases[] = {
      {"n", "Null"}, {"b", "Boolean"}, {"c", "Int8"}, {"L", "UInt64"}, {"e", "Float16"}, {"g", "Float64"},
      {"u", "Utf8"}, {"U", "LargeUtf8"}, {"z", "Binary"}, {"Z", "LargeBinary"}, {"vu", "Utf8View"},
      {"d:10,2", "Decimal128(10, 2)"}, {"d:40,3,256", "Decimal256(40, 3)"}, {"w:16", "FixedSizeBinary(16)"},
      {"tdD", "Date32"}, {"tdm", "Date64"}, {"tts", "Time32(Second)"}, {"ttn", "Time64(Nanosecond)"},
      {"tsu:", "Timestamp(Microsecond, None)"}, {"tsn:Europe/Paris", "Timestamp(Nanosecond, Some(\"Europe/Paris\"))"},
      {"tDm", "Duration(Millisecond)"}, {"tin", "Interval(MonthDayNano)"},
  };
  for (const auto& c : cases) {
    ArrowSchema s{c.format, "x", nullptr, ARROW_FLAG_NULLABLE, 0, nullptr, nullptr,
                  [](ArrowSchema* self) { self->release = nullptr; }, nullptr};
    auto f = import_field(&s);
    ASSERT_TRUE(f) << c.format << ": " << f.error().display();
    EXPECT_EQ(f->type->to_string(), c.type);
    EXPECT_TRUE(f->nullable);
    EXPECT_EQ(s.release, nullptr);
  }
  ArrowSchema bad{"?", nullptr, nullptr, 0, 0, nullptr, nullptr, [](ArrowSchema* self) { self->release = nullptr; },
                  nullptr};
  auto f = import_field(&bad);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "Arrow C data interface: unknown format '?'");
  EXPECT_EQ(bad.release, nullptr);
}

}  // namespace
}  // namespace tbx::columnar
