// The record reader's texts and the debug writer's layouts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "record/debug.hpp"
#include "record/messages.hpp"
#include "record/record.hpp"

namespace {

using namespace tbx::record;
using tbx::jsonlib::Json;

TEST(Record, WhatTexts) {
  struct Case {
    Json value;
    const char* expected;
  };
  const Case cases[] = {
      {Json::null(), "null"},
      {Json::boolean(false), "boolean `false`"},
      {Json::uint(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json::integer(-9223372036854775807 - 1), "integer `-9223372036854775808`"},
      {Json::float64(1.0), "floating point `1.0`"},
      {Json::float64(-0.0), "floating point `-0.0`"},
      {Json::float64(0.1), "floating point `0.1`"},
      {Json::float64(1e-7), "floating point `0.0000001`"},
      {Json::float64(1e21), "floating point `1000000000000000000000.0`"},
      {Json::string("a\"b\\c\n\t\r\x01\x7f é\xe2\x80\x8b"), "string \"a\\\"b\\\\c\\n\\t\\r\\u{1}\\u{7f} é\\u{200b}\""},
      {Json::string(std::string("\0", 1)), "string \"\\0\""},
      {Json::string("e\xcc\x81"), "string \"e\\u{301}\""},  // a combining mark does not print alone
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(what(c.value), c.expected);
}

TEST(Record, NameLists) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(names(one), "`a`");
  EXPECT_EQ(names(two), "`a` or `b`");
  EXPECT_EQ(names(three), "one of `a`, `b`, `c`");
}

TEST(Record, F32Reading) {
  EXPECT_EQ(*F32::read(Json::uint(10)), 10.0f);
  EXPECT_EQ(*F32::read(Json::integer(-3)), -3.0f);
  EXPECT_EQ(*F32::read(Json::float64(0.1)), 0.1f);
  EXPECT_EQ(*F32::read(Json::float64(1e300)), INFINITY);
  EXPECT_EQ(*F32::read(Json::float64(-1e300)), -INFINITY);
  EXPECT_EQ(*F32::read(Json::float64(static_cast<double>(FLT_MAX) * 1.00000001)), FLT_MAX);
}

TEST(Record, F32DebugDigits) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {10.0f, "10.0"},     {10.5f, "10.5"},   {0.1f, "0.1"},       {-0.0f, "-0.0"},     {0.0f, "0.0"},
      {1e-4f, "0.0001"},   {1e-5f, "1e-5"},   {1.5e-7f, "1.5e-7"}, {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},     {3.4028235e38f, "3.4028235e38"},      {16777216.0f, "16777216.0"},
      {NAN, "NaN"},        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {123.456f, "123.456"},
  };
  for (const Case& c : cases) {
    std::string s;
    write_debug_f32(s, c.value);
    EXPECT_EQ(s, c.expected);
  }
}

// Structures, tuples, lists and empty containers, compact and pretty.
TEST(Record, DebugLayouts) {
  auto build = [](bool pretty) {
    std::string out;
    DebugWriter w(out, pretty);
    w.open_struct("Outer");
    w.field("empty_list");
    w.open_list();
    w.close();
    w.field("unit");
    w.open_struct("Options");
    w.close();
    w.field("some");
    w.open_tuple("Some");
    w.entry();
    w.open_list();
    w.entry();
    w.uint(1);
    w.entry();
    w.text("x");
    w.close();
    w.close();
    w.close();
    return out;
  };
  EXPECT_EQ(build(false), R"(Outer { empty_list: [], unit: Options, some: Some([1, "x"]) })");
  EXPECT_EQ(build(true),
            "Outer {\n"
            "    empty_list: [],\n"
            "    unit: Options,\n"
            "    some: Some(\n"
            "        [\n"
            "            1,\n"
            "            \"x\",\n"
            "        ],\n"
            "    ),\n"
            "}");
}

}  // namespace
