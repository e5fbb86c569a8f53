#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(JsonWriter, ReaderFailureLeavesThePartialArray) {
  auto w = write_json(Mode::ArrayCompact, {Value::integer(1), Value::integer(2), Value::integer(3)}, 2);
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error().display(), "reader failed");
  EXPECT_EQ(w.output, "[1,2");
}

}  // namespace
