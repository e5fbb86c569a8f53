/*
 * Tests the mapping between reader values and types and columnar arrays. new_array and
 * push_array_value build a column, finish seals it, and get_arrow_value reads slots back.
 * datatype_to_arrow and datatype_from_arrow convert types both ways, and ensure_schema_compatible
 * rewrites empty objects as null. ValueDecoder's bound reads are checked against its plain get.
 * The to_arrow tests drain an iterator that turns a ValueReader's rows into struct chunks, using a
 * reference path (coerce each whole row, then push) for the values, bytes and errors it must
 * produce.
 */
#include "arrow/mapping.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "columnar/ipc/writer.hpp"
#include "reader/coerce.hpp"

#include "test_rows.hpp"

namespace tbx::arrow {
namespace {

using columnar::DataType;
using columnar::TimeUnit;
using columnar::TypeId;
using reader::Value;
using RType = reader::DataType;
using RField = reader::Field;
using testing::record;
using testing::VectorReader;

// Pushes every value into a fresh column of `type` and reads every slot back.
std::vector<Value> round_trip(const RType& type, const std::vector<Value>& values) {
  // The builder's type comes from the same mapping as datatype_to_arrow, which the same_type check
  // after finish confirms. A failed push prints the value's debug form.
  auto column = new_array(type);
  for (const Value& v : values) EXPECT_TRUE(push_array_value(*column, v)) << reader::debug(v);
  auto array = column->finish();
  EXPECT_TRUE(columnar::validate(*array));
  EXPECT_TRUE(columnar::same_type(array->type(), datatype_to_arrow(type)));
  std::vector<Value> out;
  for (std::int64_t i = 0; i < array->length(); ++i) {
    auto v = get_arrow_value(*array, static_cast<std::uint64_t>(i));
    EXPECT_TRUE(v) << (v ? "" : v.error().display());
    // A failed read still appends a null, so the output keeps the input's length and the
    // comparison reports a mismatch instead of misaligning later slots.
    out.push_back(v ? *v : Value());
  }
  return out;
}

// BigInt is used so bounds past 64 bits can be built. pow2(255) - 1 and -pow2(255) are the largest
// and smallest signed 256-bit values.
BigInt pow2(unsigned n) { return BigInt(1) << n; }

TEST(ArrowMapping, EveryKindRoundTripsWithNulls) {
  // The members are declared b before a, so the read-back record must keep declaration order, not
  // sorted order.
  const RType object = RType::object({RField("b", RType::integer(), true), RField("a", RType::string(), true)});
  struct Case {
    RType type;
    std::vector<Value> values;
  } cases[] = {
      {RType::null(), {Value(), Value()}},
      {RType::boolean(), {Value::boolean(true), Value(), Value::boolean(false)}},
      {RType::string(), {Value::string(""), Value(), Value::string("a much longer text than fits inline, é")}},
      {RType::binary(), {Value::binary(std::string_view("\0\1\xff", 3)), Value(), Value::binary(std::string_view())}},
      {RType::integer(), {Value::integer(std::numeric_limits<std::int64_t>::min()), Value(), Value::integer(7)}},
      {RType::decimal(10, 2), {Value::decimal(BigInt(-1), 10, 2), Value(), Value::decimal(BigInt(12345), 10, 2)}},
      {RType::decimal(76, 0),
       {Value::decimal(pow2(255) - 1, 76, 0), Value::decimal(-pow2(255), 76, 0), Value::decimal(BigInt(0), 76, 0)}},
      {RType::float64(), {Value::float64(1.5), Value(), Value::float64(-0.0)}},
      {RType::datetime(), {Value::datetime(-1), Value(), Value::datetime(1700000000123)}},
      {RType::datetime("Europe/Paris"), {Value::datetime(0, "Europe/Paris"), Value()}},
      {RType::time(), {Value::time(1500000000), Value(), Value::time(0)}},
      {RType::array(RType::integer()),
       {Value::array({Value::integer(1), Value(), Value::integer(3)}), Value(), Value::array()}},
      {RType::array(RType::array(RType::string())),
       {Value::array({Value::array({Value::string("x")}), Value(), Value::array()}), Value()}},
      {object,
       {record({{"b", Value::integer(1)}, {"a", Value::string("x")}}), Value(),
        record({{"b", Value()}, {"a", Value()}})}},
  };
  // Each case mixes values with nulls, except the decimal(76, 0) case, which covers both ends of
  // the signed 256-bit range and zero. The last object row has every member null, which must stay
  // distinct from a null row.
  for (const auto& c : cases) {
    // Labels any failure in the loop with the type of the failing case.
    SCOPED_TRACE(reader::debug(c.type));
    EXPECT_EQ(round_trip(c.type, c.values), c.values);
  }
}

// int128 has no own columnar type. It is written as Decimal128(38, 0), reads back as a decimal of
// precision 38, and its type converts back to decimal(38, 0), not to int128.
TEST(ArrowMapping, Int128IsADecimal128OfScaleZero) {
  const auto t = datatype_to_arrow(RType::int128());
  EXPECT_EQ(t->to_string(), "Decimal128(38, 0)");
  // The int64 minimum times 1000 lies outside int64, so this value checks that all 128 bits are
  // stored.
  const tbx::int128 big = static_cast<tbx::int128>(std::numeric_limits<std::int64_t>::min()) * 1000;
  auto out = round_trip(RType::int128(), {Value::int128(big), Value(), Value::int128(-1)});
  BigInt expected = BigInt(std::numeric_limits<std::int64_t>::min()) * 1000;
  EXPECT_EQ(out[0], Value::decimal(expected, 38, 0));
  EXPECT_TRUE(out[1].is_null());
  EXPECT_EQ(out[2], Value::decimal(BigInt(-1), 38, 0));
  auto back = datatype_from_arrow(*t);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, RType::decimal(38, 0));
}

TEST(ArrowMapping, NegativeDecimalIsAllOnes) {
  auto column = new_array(RType::decimal(5, 2));
  ASSERT_TRUE(push_array_value(*column, Value::decimal(BigInt(-1), 5, 2)));
  auto a = column->finish();
  // A decimal slot is 32 bytes even at precision 5. A value of -1 in two's complement must set
  // every one of those bytes to 0xff.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a->fixed_bytes(0)[i], 0xff);
  EXPECT_EQ(*get_arrow_value(*a, 0), Value::decimal(BigInt(-1), 5, 2));
}

TEST(ArrowMapping, DecimalOutsideTwoHundredFiftySixBitsFails) {
  // Each value lies just outside the signed 256-bit range (one above the maximum, one below the
  // minimum) or far outside it. Every push must fail with the same CustomError text.
  for (const BigInt& v : {pow2(255), BigInt(-pow2(255) - 1), BigInt(pow2(260))}) {
    auto column = new_array(RType::decimal(76, 0));
    auto r = push_array_value(*column, Value::decimal(v, 76, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::CustomError);
    EXPECT_EQ(r.error().display(), "Decimal value too large for Arrow");
  }
}

TEST(ArrowMapping, TypesToArrow) {
  const RType schema = RType::object({
      RField("s", RType::string(), false),
      RField("l", RType::array(RType::datetime("UTC")), true),
      RField("t", RType::time(), true),
  });
  // Time maps to nanosecond Time64 and datetime to millisecond Timestamp, with the zone carried
  // along.
  EXPECT_EQ(datatype_to_arrow(schema)->to_string(),
            "Struct(s: Utf8, l: List(Timestamp(Millisecond, Some(\"UTC\"))), t: Time64(Nanosecond))");
  const auto st = datatype_to_arrow(schema);
  // The struct fields keep the nullability of the reader fields. The list's item field is unnamed,
  // nullable and has no metadata.
  EXPECT_FALSE(st->field(0).nullable);
  EXPECT_TRUE(st->field(1).nullable);
  EXPECT_EQ(st->field(1).type->field(0).name, "");
  EXPECT_TRUE(st->field(1).type->field(0).nullable);
  EXPECT_TRUE(st->field(1).type->field(0).metadata.empty());
  // Converting back must give exactly the original schema, zone and nullability included.
  auto back = datatype_from_arrow(*st);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, schema);
}

// The rewrite descends through object members and nested arrays, replacing each empty object with
// null. A top-level empty object becomes null itself.
TEST(ArrowMapping, EnsureSchemaCompatibleTurnsEmptyObjectsIntoNull) {
  RType t = RType::object({
      RField("e", RType::object({}), true),
      RField("l", RType::array(RType::array(RType::object({}))), true),
      RField("n", RType::object({RField("e", RType::object({}), true)}), true),
  });
  ensure_schema_compatible(t);
  EXPECT_EQ(t, RType::object({
                   RField("e", RType::null(), true),
                   RField("l", RType::array(RType::array(RType::null())), true),
                   RField("n", RType::object({RField("e", RType::null(), true)}), true),
               }));
  RType top = RType::object({});
  ensure_schema_compatible(top);
  EXPECT_EQ(top, RType::null());
}

// A string that reads as a number is still refused: push_array_value does not coerce. The message
// names the value's kind and the column's columnar type.
TEST(ArrowMapping, PushOfAnotherKindFails) {
  auto column = new_array(RType::integer());
  auto r = push_array_value(*column, Value::string("1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::ErrorKind::CustomError);
  EXPECT_EQ(r.error().display(), "Cannot append a String value to a column of type Int64");
}

// Members are placed by key, not position. The unknown key zz is dropped, the missing b becomes
// null, and reads return members in schema order.
TEST(ArrowMapping, StructMembersLandByNameAndMissingOnesAreNull) {
  const RType t = RType::object({RField("a", RType::integer(), true), RField("b", RType::string(), true)});
  auto column = new_array(t);
  ASSERT_TRUE(push_array_value(*column, record({{"b", Value::string("x")}, {"a", Value::integer(1)}})));
  ASSERT_TRUE(push_array_value(*column, record({{"zz", Value::integer(9)}, {"a", Value::integer(2)}})));
  auto a = column->finish();
  EXPECT_EQ(*get_arrow_value(*a, 0), record({{"a", Value::integer(1)}, {"b", Value::string("x")}}));
  EXPECT_EQ(*get_arrow_value(*a, 1), record({{"a", Value::integer(2)}, {"b", Value()}}));
}

// A column of `type` holding `values` as raw fixed-width slots (null where nullopt).
template <class T>
columnar::ArrayPtr fixed_column(columnar::TypePtr type, std::vector<std::optional<T>> values) {
  // The builder result is dereferenced without a check. The cast to FixedWidthBuilder assumes
  // `type` is fixed-width and that T matches its slot width.
  auto b = std::move(*columnar::make_builder(type));
  auto& fw = static_cast<columnar::FixedWidthBuilder&>(*b);
  for (const auto& v : values) {
    if (v)
      fw.append<T>(*v);
    else
      EXPECT_TRUE(fw.append_null());
  }
  return fw.finish();
}

// On error this returns a marker string instead of a value, so a comparison fails visibly and the
// loop goes on.
Value read(const columnar::ArrayPtr& a, std::uint64_t i = 0) {
  auto v = get_arrow_value(*a, i);
  EXPECT_TRUE(v) << v.error().display();
  return v ? *v : Value::string("<error>");
}

TEST(ArrowMapping, ReadsEveryTimeUnitAndWidth) {
  using I64 = std::optional<std::int64_t>;
  // Timestamps become milliseconds: 1 s gives 1000. -1500 µs gives -1, not -2, so the division
  // truncates toward zero. 2999999 ns gives 2, and the zone is kept.
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::timestamp(TimeUnit::Second), {I64(1)})), Value::datetime(1000));
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::timestamp(TimeUnit::Millisecond), {I64(-7)})), Value::datetime(-7));
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::timestamp(TimeUnit::Microsecond), {I64(-1500)})),
            Value::datetime(-1));
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::timestamp(TimeUnit::Nanosecond, "UTC"), {I64(2999999)})),
            Value::datetime(2, "UTC"));
  // date32 counts days, so 1 becomes 86400000 ms. date64 is already in milliseconds and passes
  // through unchanged.
  EXPECT_EQ(read(fixed_column<std::int32_t>(DataType::date32(), {std::optional<std::int32_t>(1)})),
            Value::datetime(86400000));
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::date64(), {I64(86400000)})), Value::datetime(86400000));
  // Times become nanoseconds: 2 s gives 2000000000, 1500 ms gives 1500000000, and 3 µs gives 3000.
  EXPECT_EQ(read(fixed_column<std::int32_t>(DataType::time32(TimeUnit::Second), {std::optional<std::int32_t>(2)})),
            Value::time(2000000000));
  EXPECT_EQ(read(fixed_column<std::int32_t>(DataType::time32(TimeUnit::Millisecond), {std::optional<std::int32_t>(1500)})),
            Value::time(1500000000));
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::time64(TimeUnit::Microsecond), {I64(3)})), Value::time(3000));
  EXPECT_EQ(read(fixed_column<std::int64_t>(DataType::time64(TimeUnit::Nanosecond), {I64(3)})), Value::time(3));
  EXPECT_EQ(read(fixed_column<std::int8_t>(DataType::int8(), {std::optional<std::int8_t>(-5)})), Value::integer(-5));
  // Unsigned 32-bit values fit in int64 unchanged. A uint64 of all ones is reinterpreted as -1,
  // not refused.
  EXPECT_EQ(read(fixed_column<std::uint32_t>(DataType::uint32(), {std::optional<std::uint32_t>(4294967295u)})),
            Value::integer(4294967295));
  EXPECT_EQ(read(fixed_column<std::uint64_t>(DataType::uint64(), {std::optional<std::uint64_t>(~0ull)})),
            Value::integer(-1));
  // float32 is widened to float64, and 0.5 is exact in both.
  EXPECT_EQ(read(fixed_column<float>(DataType::float32(), {std::optional<float>(0.5f)})), Value::float64(0.5));
  EXPECT_TRUE(read(fixed_column<std::int64_t>(DataType::int64(), {std::nullopt})).is_null());
}

// Each column holds one valid slot whose read must fail with the exact CustomError text. The type
// of each case is readable, but its value or unit is not.
TEST(ArrowMapping, ReadFailures) {
  struct Case {
    columnar::ArrayPtr column;
    const char* text;
  } cases[] = {
      {fixed_column<std::uint16_t>(DataType::float16(), {std::optional<std::uint16_t>(0)}),
       "Unsupported Arrow array type: Float16"},
      {fixed_column<std::int32_t>(DataType::time32(TimeUnit::Microsecond), {std::optional<std::int32_t>(1)}),
       "Invalid Time32 unit: Microsecond"},
      {fixed_column<std::int64_t>(DataType::time64(TimeUnit::Second), {std::optional<std::int64_t>(1)}),
       "Invalid Time64 unit: Second"},
      {fixed_column<std::int32_t>(DataType::date32(), {std::optional<std::int32_t>(std::numeric_limits<std::int32_t>::max())}),
       "Date32 value out of range: 2147483647"},
      {fixed_column<std::int64_t>(DataType::duration(TimeUnit::Second), {std::optional<std::int64_t>(1)}),
       "Unsupported Arrow array type: Duration(Second)"},
      {fixed_column<std::int64_t>(DataType::timestamp(TimeUnit::Second), {std::optional<std::int64_t>(1ll << 62)}),
       "Timestamp value out of range: 4611686018427387904"},
  };
  for (const auto& c : cases) {
    auto v = get_arrow_value(*c.column, 0);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().kind(), error::ErrorKind::CustomError);
    EXPECT_EQ(v.error().display(), c.text);
  }
}

// Unsupported types are refused with their display form in the message.
TEST(ArrowMapping, UnsupportedTypesAreRefusedByName) {
  const columnar::Field item("item", DataType::int32(), true);
  struct Case {
    columnar::TypePtr type;
    const char* text;
  } cases[] = {
      {DataType::duration(TimeUnit::Second), "Unsupported Arrow data type: Duration(Second)"},
      {DataType::dictionary(DataType::int32(), DataType::utf8(), false),
       "Unsupported Arrow data type: Dictionary(Int32, Utf8)"},
      {DataType::large_list(item), "Unsupported Arrow data type: LargeList(Int32)"},
      {DataType::fixed_size_binary(4), "Unsupported Arrow data type: FixedSizeBinary(4)"},
      {DataType::large_binary(), "Unsupported Arrow data type: LargeBinary"},
      {DataType::interval(columnar::IntervalUnit::DayTime), "Unsupported Arrow data type: Interval(DayTime)"},
      {DataType::extension("x.uuid", DataType::fixed_size_binary(16)), "Unsupported Arrow data type: Extension(\"x.uuid\")"},
      {DataType::struct_({columnar::Field("m", DataType::map(columnar::Field("entries", DataType::struct_({item, item}), false), false))}),
       "Unsupported Arrow data type: Map(Struct(item: Int32, item: Int32))"},
  };
  for (const auto& c : cases) {
    auto t = datatype_from_arrow(*c.type);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().display(), c.text);
  }
  // Float16 maps to Float; only its values cannot be read.
  EXPECT_EQ(*datatype_from_arrow(*DataType::float16()), RType::float64());
}

// An empty record fills every member of every kind with null. A null Value pushes a null row,
// which reads back as null, not as a record of nulls.
TEST(ArrowMapping, NullSlotsReadAsNullAtEveryLevel) {
  const RType t = RType::object({
      RField("i", RType::integer(), true), RField("s", RType::string(), true), RField("b", RType::boolean(), true),
      RField("l", RType::array(RType::integer()), true),
      RField("o", RType::object({RField("x", RType::integer(), true)}), true),
  });
  auto column = new_array(t);
  ASSERT_TRUE(push_array_value(*column, record({})));
  ASSERT_TRUE(push_array_value(*column, Value()));
  auto a = column->finish();
  EXPECT_EQ(*get_arrow_value(*a, 0),
            record({{"i", Value()}, {"s", Value()}, {"b", Value()}, {"l", Value()}, {"o", Value()}}));
  EXPECT_TRUE(get_arrow_value(*a, 1)->is_null());
}

TEST(ArrowMapping, RepeatedStructFieldNameKeepsFirstPositionAndLaterValue) {
  // The struct is assembled by hand because it has a duplicate field name.
  auto b1 = std::move(*columnar::make_builder(DataType::int64()));
  auto b2 = std::move(*columnar::make_builder(DataType::int64()));
  auto b3 = std::move(*columnar::make_builder(DataType::int64()));
  static_cast<columnar::FixedWidthBuilder&>(*b1).append<std::int64_t>(1);
  static_cast<columnar::FixedWidthBuilder&>(*b2).append<std::int64_t>(2);
  static_cast<columnar::FixedWidthBuilder&>(*b3).append<std::int64_t>(3);
  auto st = DataType::struct_({columnar::Field("a", DataType::int64()), columnar::Field("b", DataType::int64()),
                               columnar::Field("a", DataType::int64())});
  columnar::Array a(st, 1, 0, 0, {columnar::Buffer{}}, {b1->finish(), b2->finish(), b3->finish()});
  // Child a appears twice: the result keeps a in its first position but holds the later child's
  // value 3.
  EXPECT_EQ(*get_arrow_value(a, 0), record({{"a", Value::integer(3)}, {"b", Value::integer(2)}}));
}

TEST(ArrowMapping, SlicedStructReadsItsOwnRows) {
  const RType t = RType::object({RField("a", RType::integer(), true), RField("l", RType::array(RType::string()), true)});
  auto column = new_array(t);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(push_array_value(*column, record({{"a", Value::integer(i)},
                                                  {"l", Value::array({Value::string(std::to_string(i))})}})));
  // slice(2, 2) covers rows 2 and 3, so index 1 is row 3. The read must apply the slice offset to
  // the members and to the list's offsets.
  auto s = column->finish()->slice(2, 2);
  EXPECT_EQ(*get_arrow_value(*s, 1),
            record({{"a", Value::integer(3)}, {"l", Value::array({Value::string("3")})}}));
}

// Rows of a bound array are read with the buffers of its members found once; they must be the
// rows get reads, slot by slot, whatever the value read into held before, for arrays sliced
// from any offset, with nulls in the members and in the struct itself.
TEST(ArrowMapping, BoundRowsAreTheRowsGetReads) {
  const RType inner = RType::object({RField("x", RType::integer(), true)});
  const RType t = RType::object({
      RField("s", RType::string(), true),
      RField("i", RType::integer(), true),
      RField("f", RType::float64(), true),
      RField("b", RType::boolean(), true),
      RField("o", inner, true),
      RField("l", RType::array(RType::string()), true),
  });
  // A deterministic linear congruential step with a fixed seed, so every run sees the same rows.
  // The higher bits are reduced modulo n.
  std::uint64_t state = 7;
  auto rnd = [&](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  // About one value in six becomes null.
  auto maybe = [&](Value v) { return rnd(6) == 0 ? Value() : std::move(v); };
  std::vector<Value> rows;
  // 300 rows with strings of 0 to 39 characters. Any member, and o's inner x, may be null.
  for (int r = 0; r < 300; ++r)
    rows.push_back(record({{"s", maybe(Value::string(std::string(rnd(40), static_cast<char>('a' + r % 26))))},
                           {"i", maybe(Value::integer(static_cast<std::int64_t>(rnd(1000)) - 500))},
                           {"f", maybe(Value::float64(static_cast<double>(rnd(1000)) / 8))},
                           {"b", maybe(Value::boolean(rnd(2) == 0))},
                           {"o", maybe(record({{"x", maybe(Value::integer(r))}}))},
                           {"l", maybe(Value::array({Value::string("a"), Value()}))}}));
  struct Case {
    const char* what;
    bool struct_nulls;
    std::int64_t offset;
  };
  // The cases are: whole, sliced at 37, struct-level null rows, and both. Null rows fall where r %
  // 9 == 4.
  for (const Case& c : {Case{"whole", false, 0}, Case{"sliced", false, 37}, Case{"null rows", true, 0},
                        Case{"null rows, sliced", true, 11}}) {
    auto column = new_array(t);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (c.struct_nulls && r % 9 == 4)
        ASSERT_TRUE(column->append_null());
      else
        ASSERT_TRUE(push_array_value(*column, rows[r]));
    }
    // The slice also drops the last five rows, so it starts and ends inside the built array.
    const auto array = column->finish()->slice(c.offset, static_cast<std::int64_t>(rows.size()) - c.offset - 5);
    // The decoder is bound to the sliced array once. get_bound_into then refills `v` in place,
    // while get reads the same row without binding and serves as the reference.
    ValueDecoder decoder(*array->type());
    decoder.bind(array);
    Value v;
    for (std::int64_t i = 0; i < array->length(); ++i) {
      if (i % 50 == 7) v = Value::integer(1);  // not an object
      if (i % 50 == 19) v = record({{"s", Value()}});  // an object of other keys
      // The previous row with a key of its own halfway: not refilled under that key.
      if (i % 50 == 31 && v.is(reader::ValueKind::Object) && v.as_object().size() == 6) v.as_object()[3].key = reader::Key("z");
      ASSERT_TRUE(decoder.get_bound_into(i, v)) << c.what << " " << i;
      EXPECT_EQ(v, *decoder.get(*array, i)) << c.what << " " << i;
    }
  }
}

// ---------------------------------------------------------------- to_arrow

std::vector<Value> int_rows(int n) {
  std::vector<Value> rows;
  for (int i = 0; i < n; ++i) rows.push_back(record({{"n", Value::integer(i)}}));
  return rows;
}

const RType kIntSchema = RType::object({RField("n", RType::integer(), true)});

// Drains the iterator until it yields no chunk. Each chunk's first row must equal the running row
// count, so chunks are consecutive with none skipped. Another next after the end must still report
// the end.
std::vector<std::int64_t> chunk_lengths(int rows) {
  auto it = to_arrow(std::make_unique<VectorReader>(kIntSchema, int_rows(rows)));
  EXPECT_TRUE(it);
  std::vector<std::int64_t> lengths;
  std::int64_t expected = 0;
  for (;;) {
    auto c = it->next();
    EXPECT_TRUE(c);
    if (!c || !*c) break;
    const auto& a = **c;
    EXPECT_TRUE(columnar::same_type(a->type(), it->arrow_type()));
    EXPECT_EQ(*get_arrow_value(*a, 0), record({{"n", Value::integer(expected)}}));
    expected += a->length();
    lengths.push_back(a->length());
  }
  auto after = it->next();
  EXPECT_TRUE(after && !*after);
  return lengths;
}

TEST(ToArrow, ChunksOfFiveThousandRows) {
  // No rows give no chunk at all. Exactly 5000 rows give one chunk, with no empty one after it.
  // The rest are split into full chunks and a shorter last one.
  EXPECT_EQ(chunk_lengths(0), std::vector<std::int64_t>{});
  EXPECT_EQ(chunk_lengths(1), std::vector<std::int64_t>{1});
  EXPECT_EQ(chunk_lengths(5000), std::vector<std::int64_t>{5000});
  EXPECT_EQ(chunk_lengths(5001), (std::vector<std::int64_t>{5000, 1}));
  EXPECT_EQ(chunk_lengths(12000), (std::vector<std::int64_t>{5000, 5000, 2000}));
}

TEST(ToArrow, ReaderErrorIsWrappedAsExternalError) {
  auto reader = std::make_unique<VectorReader>(kIntSchema, int_rows(8000));
  // Row 7000 falls in the second chunk, so the first 5000 rows still arrive.
  reader->fail_at(7000, Error::input("bad row"));
  auto it = to_arrow(std::move(reader));
  ASSERT_TRUE(it);
  auto first = it->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((**first)->length(), 5000);
  auto second = it->next();
  ASSERT_FALSE(second);
  // A reader error surfaces as ColumnarError, with "External error: " before the input error's
  // display.
  EXPECT_EQ(second.error().kind(), error::ErrorKind::ColumnarError);
  EXPECT_EQ(second.error().display(), "External error: Input Error: bad row");
  // After an error the iterator reports the end, not the error again.
  auto third = it->next();
  EXPECT_TRUE(third && !*third);
}

TEST(ToArrow, EmptyObjectFieldBecomesNullColumn) {
  const RType schema = RType::object({RField("e", RType::object({}), true), RField("n", RType::integer(), true)});
  auto it = to_arrow(std::make_unique<VectorReader>(
      schema, std::vector<Value>{record({{"e", Value::object()}, {"n", Value::integer(1)}})}));
  ASSERT_TRUE(it);
  // The empty object field is rewritten to a Null column before any row is taken, as
  // ensure_schema_compatible does.
  EXPECT_EQ(it->arrow_type()->to_string(), "Struct(e: Null, n: Int64)");
  auto c = it->next();
  ASSERT_TRUE(c && *c);
  // The row's empty object cannot be kept, so its slot is null. The integer member is unaffected.
  EXPECT_EQ((**c)->child(0)->null_count(), 1);
  EXPECT_EQ(*get_arrow_value(***c, 0), record({{"e", Value()}, {"n", Value::integer(1)}}));
}

TEST(ToArrow, RowsAreCoercedDeeplyToTheSchema) {
  const RType schema = RType::object({
      RField("f", RType::float64(), true),
      RField("o", RType::object({RField("s", RType::string(), true), RField("i", RType::integer(), true)}), true),
  });
  auto it = to_arrow(std::make_unique<VectorReader>(
      schema, std::vector<Value>{record({{"o", record({{"s", Value::integer(5)}})}, {"f", Value::integer(3)}})}));
  ASSERT_TRUE(it);
  auto c = it->next();
  ASSERT_TRUE(c && *c) << c.error().display();
  // Integer 3 becomes float 3 and integer 5 becomes the string "5". The missing i is null, and
  // members follow schema order.
  EXPECT_EQ(*get_arrow_value(***c, 0),
            record({{"f", Value::float64(3)}, {"o", record({{"s", Value::string("5")}, {"i", Value()}})}}));

  auto bad = to_arrow(std::make_unique<VectorReader>(schema, std::vector<Value>{record({{"f", Value::boolean(true)}})}));
  ASSERT_TRUE(bad);
  auto e = bad->next();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), error::ErrorKind::ColumnarError);
  // A failed coercion is wrapped the same way as a reader error.
  EXPECT_EQ(e.error().display(), "External error: not yet implemented: coerce Bool(true) to Float");
}

// What to_arrow must give for rows of `schema`: each row coerced deeply, then pushed.
Result<columnar::ArrayPtr> coerce_then_push(const RType& schema, std::vector<Value> rows) {
  // The schema is rewritten as to_arrow does, so empty objects become null columns here too.
  RType s = schema;
  ensure_schema_compatible(s);
  auto column = new_array(s);
  for (Value& row : rows) {
    // The whole row is coerced before any of it is pushed, so a coercion error anywhere in a row
    // wins over a push error in that row. The first failing row ends the chunk with a wrapped
    // error.
    if (auto r = reader::coerce_value(row, s, true); !r) return external_error(r.error());
    if (auto r = push_array_value(*column, row); !r) return external_error(r.error());
  }
  return column->finish();
}

// to_arrow appends cells of their column's kind directly and coerces the others on their own;
// rows, columns and errors must be those of coercing each whole row and pushing it.
TEST(ToArrow, CellsLandAsIfEachRowWereCoercedThenPushed) {
  const RType inner = RType::object({RField("s", RType::string(), true), RField("i", RType::integer(), true)});
  const RType wide = RType::object({
      RField("i", RType::integer(), true),
      RField("f", RType::float64(), true),
      RField("s", RType::string(), true),
      RField("b", RType::boolean(), true),
      RField("n", RType::null(), true),
      RField("o", inner, true),
      RField("l", RType::array(inner), true),
      RField("d", RType::decimal(10, 2), true),
  });
  // This text must be longer than Value::kInlineBytes.
  const std::string long_text = "a text well past the twenty-two bytes kept inline";
  // Texts kept inside the Value are copied as a fixed-size block: every length about that limit,
  // each text different from its neighbours, so that a wrong length or offset shows.
  std::vector<Value> text_lengths;
  // Lengths run from 0 to twice the inline limit inclusive. The characters shift with n, so rows
  // next to each other differ.
  for (std::size_t n = 0; n <= 2 * Value::kInlineBytes; ++n) {
    std::string text(n, 'a');
    for (std::size_t k = 0; k < n; ++k) text[k] = static_cast<char>('a' + (n + k) % 26);
    text_lengths.push_back(record({{"s", Value::string(text)}, {"i", Value::integer(static_cast<std::int64_t>(n))}}));
  }
  struct Case {
    const char* what;
    RType schema;
    std::vector<Value> rows;
  };
  const std::vector<Case> cases = {
      {"cells of the column's kind, and nulls",
       wide,
       {record({{"i", Value::integer(-4)}, {"f", Value::float64(0.5)}, {"s", Value::string(long_text)},
                {"b", Value::boolean(true)}, {"n", Value()}, {"o", record({{"s", Value::string("x")}, {"i", Value::integer(1)}})},
                {"l", Value::array({record({{"s", Value()}, {"i", Value::integer(2)}}), Value()})},
                {"d", Value::decimal(BigInt(-12345), 10, 2)}}),
        record({{"i", Value()}, {"f", Value()}, {"s", Value()}, {"b", Value()}, {"n", Value()}, {"o", Value()},
                {"l", Value()}, {"d", Value()}})}},
      {"cells of other kinds are coerced",
       wide,
       {record({{"i", Value::string("12")}, {"f", Value::integer(3)}, {"s", Value::float64(2.5)}, {"b", Value::string("true")},
                {"n", Value::integer(7)}, {"o", Value::string(R"({"i": 5, "s": "t"})")},
                {"l", Value::array({record({{"s", Value::integer(5)}, {"i", Value::boolean(true)}})})},
                {"d", Value()}}),
        record({{"i", Value::boolean(false)}, {"s", Value::array({Value::integer(1)})},
                {"o", record({{"s", record({{"k", Value::integer(1)}})}})}})}},
      {"members out of order, missing and extra, at every depth",
       wide,
       {record({{"extra", Value::integer(1)}, {"l", Value::array({record({{"i", Value::integer(1)}, {"s", Value::string("y")}}),
                                                                   record({{"zz", Value()}})})},
                {"o", record({{"i", Value::integer(9)}})}, {"i", Value::integer(8)}}),
        record({{"i", Value::integer(1)}, {"f", Value::float64(1)}})}},
      {"texts of every length about the inline limit", inner, text_lengths},
      {"a row that is not an object yet",
       RType::object({RField("a", RType::integer(), true)}),
       {Value::string(R"({"a": 1})")}},
      {"a field name used twice",
       RType::object({RField("a", RType::integer(), true), RField("a", RType::string(), true)}),
       {record({{"a", Value::integer(5)}})}},
      {"a cell that cannot be coerced",
       wide,
       {record({{"i", Value::integer(1)}}), record({{"f", Value::boolean(true)}})}},
      {"a JSON text member of the wrong kind",
       wide,
       {record({{"o", Value::string(R"({"i": "not a number"})")}})}},
      {"a push failure before a coercion failure",
       RType::object({RField("d", RType::decimal(76, 0), true), RField("f", RType::float64(), true)}),
       {record({{"d", Value::decimal(pow2(300), 76, 0)}, {"f", Value::boolean(true)}})}},
      {"a push failure alone",
       RType::object({RField("d", RType::decimal(76, 0), true), RField("f", RType::float64(), true)}),
       {record({{"d", Value::decimal(pow2(300), 76, 0)}, {"f", Value::float64(1)}})}},
  };
  // Success or failure must match the reference. Failures must match in their message, successes
  // in length and in every row as read back.
  for (const Case& c : cases) {
    auto expected = coerce_then_push(c.schema, c.rows);
    auto it = to_arrow(std::make_unique<VectorReader>(c.schema, c.rows));
    ASSERT_TRUE(it) << c.what;
    auto got = it->next();
    ASSERT_EQ(got.has_value(), expected.has_value()) << c.what << ": " << (got ? "" : got.error().display())
                                                     << (expected ? "" : expected.error().display());
    if (!expected) {
      EXPECT_EQ(got.error().display(), expected.error().display()) << c.what;
      continue;
    }
    ASSERT_TRUE(*got) << c.what;
    const columnar::Array& a = ***got;
    // Validation catches buffers that the per-row reads might not expose.
    ASSERT_TRUE(columnar::validate(a)) << c.what;
    ASSERT_EQ(a.length(), (*expected)->length()) << c.what;
    for (std::int64_t i = 0; i < a.length(); ++i)
      EXPECT_EQ(read(**got, static_cast<std::uint64_t>(i)), read(*expected, static_cast<std::uint64_t>(i)))
          << c.what << ", row " << i;
  }
}

// The bytes of a struct array written as an IPC file: every buffer, validity bits past the last
// slot included.
std::string ipc_bytes(const columnar::Array& batch) {
  std::string bytes;
  // The writer's sink appends each block to `bytes`, and the schema is taken from the batch's own
  // fields.
  auto w = columnar::ipc::FileWriter::start(
      [&](std::string_view b) -> Result<void> {
        bytes.append(b);
        return ok();
      },
      columnar::Schema{batch.type()->fields(), {}});
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->write_struct(batch));
  EXPECT_TRUE(w->finish());
  return bytes;
}

// Rows as the readers give them: keys shared from row to row (and now and then not), members
// mostly of their column's kind, nulls in runs and alone, texts about the inline limit, a few
// cells of another kind. Chunk after chunk, to_arrow must give the bytes of coercing and pushing
// each chunk's rows.
TEST(ToArrow, RandomRowsGiveTheBytesOfCoercingThenPushing) {
  const RType schema = RType::object({
      RField("i", RType::integer(), true),
      RField("f", RType::float64(), true),
      RField("s", RType::string(), true),
      RField("b", RType::boolean(), true),
      RField("n", RType::null(), true),
      RField("t", RType::string(), true),
      RField("o", RType::object({RField("x", RType::integer(), true), RField("y", RType::string(), true)}), true),
      RField("l", RType::array(RType::float64()), true),
  });
  const char* names[] = {"i", "f", "s", "b", "n", "t", "o", "l"};
  // Keys are built once and shared by every row, as the readers give them.
  std::vector<reader::Key> keys(std::begin(names), std::end(names));
  const reader::Key x("x"), y("y");
  std::uint64_t state = 42;
  auto rnd = [&](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  auto text = [&](std::size_t n) {
    std::string t(n, ' ');
    for (char& c : t) c = static_cast<char>('a' + rnd(26));
    return t;
  };
  // Flips with odds of one in fifty per cell, so nulls come in runs across rows and columns,
  // besides single nulls at one in ten.
  bool null_run = false;
  auto cell = [&](std::size_t column) -> Value {
    if (rnd(50) == 0) null_run = !null_run;
    if (null_run || rnd(10) == 0) return Value();
    // At one in a hundred, columns i, f, s and t get a cell of another kind to coerce. Other
    // columns fall through to their usual kind.
    if (rnd(100) == 0) {  // another kind, coerced
      if (column == 0) return Value::string(std::to_string(rnd(1000)));
      if (column == 1 || column == 2 || column == 5) return Value::integer(static_cast<std::int64_t>(rnd(1000)));
    }
    switch (column) {
      // Integers in [-2^30, 2^30).
      case 0: return Value::integer(static_cast<std::int64_t>(rnd(1u << 31)) - (1 << 30));
      case 1: return Value::float64(static_cast<double>(rnd(1000000)) / 64);
      // Lengths from 0 to 2 * kInlineBytes + 1, around the inline limit.
      case 2: return Value::string(text(rnd(2 * Value::kInlineBytes + 2)));
      case 3: return Value::boolean(rnd(2) == 1);
      case 4: return Value();
      // Mostly short texts of under 8 characters. One in four runs from 40 to 239 characters.
      case 5: return Value::string(text(rnd(4) == 0 ? 40 + rnd(200) : rnd(8)));
      case 6: {
        reader::Object o;
        // x is present two times in three, so a missing inner member is common.
        if (rnd(3)) o.push_unique(x, Value::integer(static_cast<std::int64_t>(rnd(100))));
        o.push_unique(y, Value::string(text(rnd(30))));
        return Value::object(std::move(o));
      }
      default: {
        reader::Array items;
        // Zero to three items, each null at one in five.
        for (std::size_t k = rnd(4); k > 0; --k) items.push_back(rnd(5) ? Value::float64(static_cast<double>(k)) : Value());
        return Value::array(std::move(items));
      }
    }
  };
  std::vector<Value> rows;
  // Two full chunks plus 321 rows, so the last chunk is short.
  for (int r = 0; r < 2 * static_cast<int>(kChunkRows) + 321; ++r) {
    reader::Object o;
    // About one row in 200 builds fresh Key objects instead of the shared ones.
    const bool fresh_keys = rnd(200) == 0;
    for (std::size_t c = 0; c < keys.size(); ++c) {
      // About one member in 300 is left out, so the schema must fill in a null.
      if (rnd(300) == 0) continue;  // a member missing now and then
      o.push_unique(fresh_keys ? reader::Key(names[c]) : keys[c], cell(c));
    }
    rows.push_back(Value::object(std::move(o)));
  }
  auto it = to_arrow(std::make_unique<VectorReader>(schema, rows));
  ASSERT_TRUE(it);
  // Each expected chunk comes from the same rows run through the reference path. The IPC bytes
  // must be identical, which is stricter than comparing values read back.
  for (std::size_t from = 0; from < rows.size(); from += static_cast<std::size_t>(kChunkRows)) {
    const std::size_t to = std::min(rows.size(), from + static_cast<std::size_t>(kChunkRows));
    auto expected = coerce_then_push(schema, std::vector<Value>(rows.begin() + static_cast<std::ptrdiff_t>(from),
                                                                rows.begin() + static_cast<std::ptrdiff_t>(to)));
    ASSERT_TRUE(expected) << expected.error().display();
    auto got = it->next();
    ASSERT_TRUE(got && *got) << from;
    ASSERT_TRUE(columnar::validate(***got));
    EXPECT_EQ(ipc_bytes(***got), ipc_bytes(**expected)) << "rows from " << from;
  }
  // After the last short chunk the iterator must report the end.
  auto end = it->next();
  EXPECT_TRUE(end && !*end);
}

TEST(ToArrow, InferSchemaErrorIsReturnedUnchanged) {
  // A reader that yields no rows and fails schema inference.
  class Failing final : public reader::ValueReader {
    Result<bool> next(Value&) override { return false; }
    Result<RType> infer_schema() override { return Error::input("No records found."); }
    void reset() override {}
  };
  auto it = to_arrow(std::make_unique<Failing>());
  // to_arrow fails at once with the inference error, unchanged and not wrapped, unlike errors met
  // while reading rows.
  ASSERT_FALSE(it);
  EXPECT_EQ(it.error(), Error::input("No records found."));
}

}  // namespace
}  // namespace tbx::arrow
