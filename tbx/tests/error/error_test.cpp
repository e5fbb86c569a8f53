#include <gtest/gtest.h>

#include "error/error.hpp"

using tbx::Error;

TEST(Error, DisplayTextsAndPrefixes) {
  struct Case {
    Error e;
    const char* display;
  } cases[] = {
      {Error::custom("Expected object"), "Expected object"},
      {Error::csv("bad csv"), "bad csv"},
      {Error::json("expected value", 1, 2), "expected value at line 1 column 2"},
      {Error::json("number out of range"), "number out of range"},
      {Error::io_errno(2), "No such file or directory (os error 2)"},
      {Error::columnar("c"), "c"},
      {Error::arrow("a"), "a"},
      {Error::parquet("p"), "Parquet Error: p"},
      {Error::input("No records found."), "Input Error: No records found."},
      {Error::output_text("o"), "Output Error: o"},
      {Error::duckdb("d"), "DuckDB Error: d"},
      {Error::excel("x"), "Excel Error: x"},
      {Error::output(Error::excel("x")), "Output Error: Excel Error: x"},
      {Error::output(Error::input("x")), "Output Error: Input Error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.display);
}

TEST(Error, DebugAndJsonForms) {
  EXPECT_EQ(Error::custom("Expected object").debug(), "CustomError(\"Expected object\")");
  EXPECT_EQ(Error::input("a\"b").debug(), "InputError(\"a\\\"b\")");
  EXPECT_EQ(Error::input("No records found.").to_json(), "\"Input Error: No records found.\"");
  EXPECT_EQ(Error::custom("say \"hi\"\nnow").to_json(), "\"say \\\"hi\\\"\\nnow\"");
}

namespace {
tbx::Result<int> half(int x) {
  if (x % 2) return Error::custom("odd");
  return x / 2;
}
tbx::Result<int> quarter(int x) {
  TBX_TRY(int h, half(x));
  TBX_TRY(int q, half(h));
  return q;
}
tbx::Result<void> check(int x) {
  TBX_TRY_VOID(half(x));
  return {};
}
}  // namespace

TEST(Result, TryPropagates) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().display(), "odd");
  EXPECT_TRUE(check(2).has_value());
  EXPECT_EQ(check(3).error().display(), "odd");
}
