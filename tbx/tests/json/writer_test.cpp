#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "../writers/support.hpp"

namespace {

using namespace tbx::testing;
using tbx::json::writer::Mode;
using tbx::reader::Value;

Written write_json(Mode mode, std::vector<Value> values, std::size_t fail_at = SIZE_MAX) {
  return capture(
      [mode](tbx::io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> in) {
        return tbx::json::writer::write(std::move(out), std::move(in), {mode});
      },
      std::make_unique<SchemaReader>(tbx::reader::DataType::null(), std::move(values), fail_at));
}

TEST(JsonWriter, ThreeLayouts) {
  const std::vector<Value> two = {rec({{"a", Value::integer(1)}}), rec({{"a", Value::integer(2)}})};
  struct Case {
    Mode mode;
    std::vector<Value> values;
    std::string want;
  } cases[] = {
      {Mode::ArrayCompact, two, R"([{"a":1},{"a":2}])"},
      {Mode::ArrayPretty, two, lines("[", "{", "  \"a\": 1", "},", "{", "  \"a\": 2", "}", "]")},
      {Mode::NdJson, two, lines(R"({"a":1})", R"({"a":2})")},
      {Mode::ArrayCompact, {}, "[]"},
      {Mode::ArrayPretty, {}, "[\n\n]\n"},
      {Mode::NdJson, {}, ""},
      {Mode::ArrayCompact, {Value::integer(1), Value::string("x"), Value::array({Value::null()})}, R"([1,"x",[null]])"},
      {Mode::NdJson, {Value::float64(std::nan("")), Value::boolean(true)}, "null\ntrue\n"},
      {Mode::ArrayPretty, {rec({{"a", rec({{"b", Value::integer(1)}})}})},
       lines("[", "{", "  \"a\": {", "    \"b\": 1", "  }", "}", "]")},
  };
  for (const auto& c : cases) {
    auto w = write_json(c.mode, c.values);
    ASSERT_TRUE(w.result) << w.result.error().display();
    EXPECT_EQ(w.output, c.want);
  }
}

// Records of a stream share their Keys; the text of each is kept, so a record with other keys at
// the same places must still get its own.
TEST(JsonWriter, RecordsSharingKeys) {
  const tbx::reader::Key a("a"), q("q\"\n");
  auto record = [](std::vector<std::pair<tbx::reader::Key, Value>> members) {
    tbx::reader::Object o;
    for (auto& [k, v] : members) o.push_unique(k, std::move(v));
    return Value::object(std::move(o));
  };
  const std::vector<Value> values = {
      record({{a, Value::integer(1)}, {q, Value::integer(2)}}),
      record({{a, Value::integer(3)}, {q, Value::integer(4)}}),
      record({{q, Value::integer(5)}}),
      record({{a, record({{a, Value::integer(6)}, {q, Value::null()}})}, {"b", Value::integer(7)}}),
      record({{a, Value::integer(8)}, {q, Value::integer(9)}}),
  };
  for (Mode mode : {Mode::NdJson, Mode::ArrayCompact}) {
    auto w = write_json(mode, values);
    ASSERT_TRUE(w.result) << w.result.error().display();
    const std::string want[] = {R"({"a":1,"q\"\n":2})", R"({"a":3,"q\"\n":4})", R"({"q\"\n":5})",
                                R"({"a":{"a":6,"q\"\n":null},"b":7})", R"({"a":8,"q\"\n":9})"};
    std::string joined = mode == Mode::NdJson ? "" : "[";
    for (std::size_t i = 0; i < std::size(want); ++i)
      joined += mode == Mode::NdJson ? want[i] + "\n" : (i ? "," : "") + want[i];
    if (mode == Mode::ArrayCompact) joined += "]";
    EXPECT_EQ(w.output, joined);
  }
}

TEST(JsonWriter, ReaderFailureLeavesThePartialArray) {
  auto w = write_json(Mode::ArrayCompact, {Value::integer(1), Value::integer(2), Value::integer(3)}, 2);
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error().display(), "reader failed");
  EXPECT_EQ(w.output, "[1,2");
}

}  // namespace
