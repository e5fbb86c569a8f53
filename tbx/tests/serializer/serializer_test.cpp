#include "serializer/serializer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <limits>

#include "deserializer/deserializer.hpp"
#include "jsonlib/text.hpp"
#include "serializer/emit.hpp"

namespace tbx::serializer {
namespace {

using reader::Array;
using reader::Object;
using reader::Value;

Value obj(std::initializer_list<std::pair<const char*, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.insert(k, v);
  return Value::object(std::move(o));
}

std::string compact(const Value& v) {
  std::string out;
  auto r = write_compact(out, v);
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return out;
}

std::string pretty(const Value& v, std::size_t level = 0) {
  std::string out;
  PrettyState state{level};
  auto r = write_pretty(out, v, state);
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return out;
}

const tbx::int128 k2pow100 = static_cast<tbx::int128>(1) << 100;

TEST(Serializer, CompactFormOfEachKind) {
  const std::uint8_t bytes[] = {0, 127, 255};
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value::boolean(true), "true"},
      {Value::boolean(false), "false"},
      {Value::string("tab\t quote\" \xc3\xa9 \x01 /"), "\"tab\\t quote\\\" \xc3\xa9 \\u0001 /\""},
      {Value::integer(-5), "-5"},
      {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value::int128(k2pow100), "1267650600228229401496703205376"},
      {Value::int128(-k2pow100), "-1267650600228229401496703205376"},
      {Value::int128(-5), "-5"},
      {Value::decimal(BigInt(-150), 10, 2), "\"-1.50\""},
      {Value::datetime(0), "\"1970-01-01T00:00:00\""},
      {Value::datetime(0, "Europe/Paris"), "\"1970-01-01T01:00:00+01:00\""},
      {Value::time(3'723'004'000'000), "\"1:2:3.004\""},
      {Value::time(0), "\"0:0:0.000\""},
      {Value::time(1'999'999), "\"0:0:0.001\""},
      {Value::time(90'000'000'000'000), "\"25:0:0.000\""},
      {Value::float64(1.0), "1.0"},
      {Value::float64(1e21), "1e21"},
      {Value::float64(0.1), "0.1"},
      {Value::float64(1e-7), "1e-7"},
      {Value::float64(123456.0), "123456.0"},
      {Value::float64(1e16), "1e16"},
      {Value::float64(-0.0), "-0.0"},
      {Value::float64(std::nan("")), "null"},
      {Value::float64(std::numeric_limits<double>::infinity()), "null"},
      {Value::float64(-std::numeric_limits<double>::infinity()), "null"},
      {Value::binary(std::span<const std::uint8_t>(bytes)), "[0,127,255]"},
      {Value::binary(std::string_view()), "[]"},
      {Value::array(), "[]"},
      {Value::object(), "{}"},
      {Value::array({Value::integer(1), Value::integer(2)}), "[1,2]"},
      {obj({{"a", Value::integer(1)}, {"b\n", Value::array({Value::boolean(true), Value()})}}),
       "{\"a\":1,\"b\\n\":[true,null]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(c.value), c.text) << c.text;
}

TEST(Serializer, PrettyLayout) {
  const Value v = obj({{"a", Value::integer(1)}, {"b", Value::array({Value::boolean(true), Value()})}});
  EXPECT_EQ(pretty(v), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}");

  const std::uint8_t bytes[] = {1, 2};
  const Value mixed = Value::array({Value::binary(std::span<const std::uint8_t>(bytes)), Value::array(),
                                    Value::object(), Value::binary(std::string_view()), Value::string("s")});
  EXPECT_EQ(pretty(mixed), "[\n  [\n    1,\n    2\n  ],\n  [],\n  {},\n  [],\n  \"s\"\n]");
  EXPECT_EQ(pretty(Value::integer(7)), "7");
  // The caller's level shifts every line after the first.
  EXPECT_EQ(pretty(Value::array({Value::integer(1)}), 1), "[\n    1\n  ]");
}

TEST(Serializer, PrettyIntoTheOutputFile) {
  char path[] = "/tmp/tbx_serializer_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    io::BufferedOutput out(fd);
    PrettyState state;
    ASSERT_TRUE(write_pretty(out, obj({{"a", Value::integer(1)}}), state).has_value());
    ASSERT_TRUE(write_compact(out, Value::array({Value::integer(2)})).has_value());
    ASSERT_TRUE(out.flush().has_value());
  }
  std::FILE* f = std::fopen(path, "rb");
  char buf[64] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(std::string(buf, n), "{\n  \"a\": 1\n}[2]");
}

TEST(Serializer, OutputFailureIsAJsonErrorWrappingTheIoError) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  io::BufferedOutput out(fd);
  auto r = write_compact(out, Value::string(std::string(20000, 'x')));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), error::ErrorKind::JsonError);
  ASSERT_NE(r.error().io_info(), nullptr);
  EXPECT_EQ(r.error().io_info()->code, ENOSPC);
}

// Records of a stream are written member by member into lent room: a full disk must still
// surface, as the same wrapped error, from whichever member finds the buffer full.
TEST(Serializer, OutputFailureOfAStreamOfRecords) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  io::BufferedOutput out(fd);
  EmitState state;
  state.reuse_keys = true;
  const Value record = obj({{"id", Value::integer(123456)}, {"name", Value::string("short")}, {"x", Value()}});
  Result<void> r;
  for (int i = 0; i < 10000 && r.has_value(); ++i) r = write_compact(out, record, state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), error::ErrorKind::JsonError);
  ASSERT_NE(r.error().io_info(), nullptr);
  EXPECT_EQ(r.error().io_info()->code, ENOSPC);
}

TEST(Serializer, DateTimeFailureStopsTheWriteAndKeepsWhatWasWritten) {
  const Value v = Value::array({Value::integer(1), Value::datetime(0, "Mars/Base"), Value::integer(2)});
  std::string out;
  auto r = write_compact(out, v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), error::ErrorKind::JsonError);
  EXPECT_EQ(r.error().display(), "Invalid timezone or offset format");
  EXPECT_EQ(out, "[1,");
  auto j = to_json(v);
  ASSERT_FALSE(j.has_value());
  EXPECT_EQ(j.error().display(), "Invalid timezone or offset format");
}

TEST(Serializer, JsonTree) {
  using jsonlib::Json;
  const std::uint8_t bytes[] = {0, 255};
  const Value v = obj({
      {"i", Value::integer(-3)},
      {"u", Value::int128(static_cast<tbx::int128>(std::numeric_limits<std::uint64_t>::max()))},
      {"n", Value::int128(-5)},
      {"f", Value::float64(std::nan(""))},
      {"d", Value::decimal(BigInt(5), 3, 2)},
      {"b", Value::binary(std::span<const std::uint8_t>(bytes))},
      {"nested", Value::array({Value::object(), Value::array({Value::float64(2.5)})})},
  });
  auto j = to_json(v);
  ASSERT_TRUE(j.has_value()) << j.error().display();
  ASSERT_TRUE(j->find("i")->is(Json::Kind::Int));
  ASSERT_TRUE(j->find("u")->is(Json::Kind::UInt));
  EXPECT_EQ(j->find("u")->as_uint(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(j->find("f")->is(Json::Kind::Null));
  std::string text;
  jsonlib::write_compact(text, *j);
  EXPECT_EQ(text, R"({"i":-3,"u":18446744073709551615,"n":-5,"f":null,"d":"0.05","b":[0,255],"nested":[{},[2.5]]})");

  auto big = to_json(Value::array({Value::int128(k2pow100)}));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind(), error::ErrorKind::JsonError);
  EXPECT_EQ(big.error().display(), "number out of range");
  EXPECT_TRUE(to_json(Value::int128(-5))->is(Json::Kind::Int));
}

// The tree is built and written level by level, never with one C++ frame per level.
TEST(Serializer, MillionLevelsDeep) {
  constexpr std::size_t kDepth = 1'000'000;
  Value v = Value::array();
  for (std::size_t i = 1; i < kDepth; ++i) {
    Array a;
    a.push_back(std::move(v));  // an initializer list would copy
    v = Value::array(std::move(a));
  }
  std::string text;
  ASSERT_TRUE(write_compact(text, v).has_value());
  ASSERT_EQ(text.size(), 2 * kDepth);
  EXPECT_EQ(text, std::string(kDepth, '[') + std::string(kDepth, ']'));

  std::string pretty_text;
  PrettyState state;
  ASSERT_TRUE(write_pretty(pretty_text, Value::array({Value::array({Value::array()})}), state).has_value());
  EXPECT_EQ(pretty_text, "[\n  [\n    []\n  ]\n]");

  auto j = to_json(v);
  ASSERT_TRUE(j.has_value());
  std::string again;
  jsonlib::write_compact(again, *j);
  EXPECT_EQ(again, text);

  std::size_t pos = 0;
  auto back = deserializer::read_one(text, pos);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(pos, text.size());
  EXPECT_TRUE(*back == v);
}

}  // namespace
}  // namespace tbx::serializer
