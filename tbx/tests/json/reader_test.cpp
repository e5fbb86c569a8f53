#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "io/mapped_file.hpp"

#include "reader/infer.hpp"

namespace {

using tbx::json::reader::RecordReader;
using tbx::reader::Value;

// The debug forms of the values read, then "error: <text>" when reading stopped on an error.
std::vector<std::string> read_from(RecordReader& reader) {
  std::vector<std::string> got;
  Value v;
  for (int guard = 0; guard < 100; ++guard) {
    auto r = reader.next(v);
    if (!r) {
      EXPECT_EQ(r.error().kind(), tbx::error::ErrorKind::CustomError);
      got.push_back("error: " + r.error().display());
      break;
    }
    if (!*r) break;
    got.push_back(tbx::reader::debug(v));
  }
  return got;
}

std::vector<std::string> read_all(std::string_view input, bool flatten = false) {
  RecordReader reader(input, flatten);
  return read_from(reader);
}

// `input` written to a file of this test's and opened as the reader opens it, handle kept.
tbx::io::MappedFile write_and_open(std::string_view input, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  auto file = tbx::io::MappedFile::open(path, tbx::io::MappedFile::Handle::Keep);
  EXPECT_TRUE(file);
  return file ? std::move(*file) : tbx::io::MappedFile();
}

std::string temp_path(const char* name) {
  return testing::TempDir() + name + std::to_string(::getpid()) + ".json";
}

// The same input from a file, read through a window that starts at `window` bytes.
std::vector<std::string> read_file(std::string_view input, std::size_t window) {
  const std::string path = temp_path("json_reader_");
  RecordReader reader(write_and_open(input, path), false, window);
  std::remove(path.c_str());
  return read_from(reader);
}

using Seq = std::vector<std::string>;

TEST(JsonRecordReader, ArrayOrStreamOfValues) {
  const Seq a12 = {"Object({\"a\": Int(1)})", "Object({\"a\": Int(2)})"};
  struct Case {
    const char* input;
    Seq want;
  } cases[] = {
      {R"([{"a":1},{"a":2}])", a12},
      {"{\"a\":1}\n{\"a\":2}\n", a12},
      {"{\"a\":1}\r\n\t\f {\"a\":2}", a12},
      {"[1,2,3]", {"Int(1)", "Int(2)", "Int(3)"}},
      {"[1 , 2]", {"Int(1)", "Int(2)"}},
      {" \n[ 1 ,\n2 ] \n", {"Int(1)", "Int(2)"}},
      {"1 2.5\"x\"null", {"Int(1)", "Float(2.5)", "String(\"x\")", "Null"}},
      {"[]", {}},
      {"[] and then anything", {}},
      {"  ", {}},
      {"", {}},
      {"[", {"error: Expected a JSON value, found end of stream"}},
      {"[  \n", {"error: Expected a JSON value, found end of stream"}},
      {R"([{"a":1})", {a12[0], "error: Expected `,` or `]` after a value, found end of file."}},
      {"[{\"a\":1}  ", {a12[0], "error: Expected `,` or `]` after a value, found end of file."}},
      {R"([{"a":1};{"a":2}])", {a12[0], "error: Expected `,` or `]` after a value, found `;`"}},
      {"[1\xC3\xA9]", {"Int(1)", "error: Expected `,` or `]` after a value, found `\xC3\x83`"}},
      {R"([{"a":1}] {"a":2})", a12},
      {R"([{"a":1}] [{"a":2}])", {a12[0], "Array([Object({\"a\": Int(2)})])"}},
      {"[{\"a\":1}]  \n", {a12[0]}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.input), c.want) << c.input;
    for (std::size_t window : {1u, 2u, 5u}) EXPECT_EQ(read_file(c.input, window), c.want) << window << c.input;
  }
}

// Read from a file, a value may lie across the end of the bytes at hand: a number cut there
// would read as a shorter one, a string or object cut there would fail. The window's reading
// must give what reading the whole input gives, errors and their positions included.
TEST(JsonRecordReader, FileWindowsGiveWhatTheWholeInputGives) {
  const char* pieces[] = {"{\"a\":1}", "{\"a\":12345678901234567890}", "-0.25e-3", "1e400", "\"t\\u00e9xt\"",
                          "[1,[2,{\"b\":null}]]", "true", "fals", "{\"a\":tru}", "{\"a\":\"\xC3\xA9\"}",
                          "\"\xFF\"", "{\"x\":[]}", "0", "01", "{\"a\":1,}", "[]", "\"unclosed"};
  const char* gaps[] = {"", " ", "\n", "\r\n", "  \n\t", ","};
  std::mt19937 rng(17);
  for (int round = 0; round < 400; ++round) {
    std::string input = round % 3 == 0 ? "[" : "";
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k) {
      if (k > 0) input += round % 3 == 0 ? std::string(",") + gaps[rng() % 3] : gaps[rng() % 5];
      input += pieces[rng() % (round % 2 == 0 ? 7 : sizeof pieces / sizeof *pieces)];
    }
    if (round % 3 == 0 && rng() % 4 != 0) input += "]";
    const auto whole = read_all(input);
    for (std::size_t window : {1u, 3u, 8u, 64u})
      ASSERT_EQ(read_file(input, window), whole) << window << " " << input;
  }
}

TEST(JsonRecordReader, ValueErrorsArePositionedFromTheValueStart) {
  // The bad value is on line 3 of the file but line 1 of its own text.
  auto got = read_all("{\"a\":1}\n\n{\"a\":tru}");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find(" at line 1 column "), std::string::npos) << got[1];
  // A trailing comma before "]" is the element reader's error.
  got = read_all("[1,]");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].rfind("error: ", 0), 0u);
  // A byte-order mark is not white space.
  got = read_all("\xEF\xBB\xBF{\"a\":1}");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("at line 1 column 1"), std::string::npos) << got[0];
}

// Another program cutting the input short while it is read: an error, where reading the cut
// pages of a mapping would kill the process.
TEST(JsonRecordReader, AFileCutShorterWhileReadIsAnError) {
  std::string input;
  for (int i = 0; i < 20'000; ++i) input += "{\"id\":" + std::to_string(i) + ",\"name\":\"row\"}\n";
  const std::string path = temp_path("json_cut_");
  RecordReader reader(write_and_open(input, path), false, 4096);
  Value v;
  ASSERT_TRUE(reader.next(v));
  ASSERT_EQ(::truncate(path.c_str(), 10'000), 0);
  std::remove(path.c_str());
  tbx::Result<bool> more = true;
  while ((more = reader.next(v)) && *more) {
  }
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().kind(), tbx::error::ErrorKind::IoError);
  EXPECT_EQ(more.error().display(), "The input file became shorter while it was read");
}

TEST(JsonRecordReader, FlattensTopLevelObjectsOnly) {
  EXPECT_EQ(read_all(R"({"a":{"b":{"c":1}},"d":2})", true), Seq{"Object({\"a.b.c\": Int(1), \"d\": Int(2)})"});
  EXPECT_EQ(read_all(R"({"a":{},"b":[{"c":1}]})", true),
            Seq{"Object({\"a\": Object({}), \"b\": Array([Object({\"c\": Int(1)})])})"});
  EXPECT_EQ(read_all(R"({"a.b":1,"a":{"b":2}})", true), Seq{"Object({\"a.b\": Int(2)})"});
  EXPECT_EQ(read_all(R"({"a":{"b":2},"a.b":1})", true), Seq{"Object({\"a.b\": Int(1)})"});
  EXPECT_EQ(read_all(R"([[{"a":{"b":1}}]])", true), Seq{"Array([Object({\"a\": Object({\"b\": Int(1)})})])"});
  EXPECT_EQ(read_all(R"({"a":{"b":2}})", false), Seq{"Object({\"a\": Object({\"b\": Int(2)})})"});
}

// The schema pass reads values shape only and merges records by their shared Keys; it must give
// the type the plain merge of each value's own type gives.
TEST(JsonRecordReader, SchemaIsTheMergeOfTheValuesTypes) {
  const char* inputs[] = {
      R"({"a":1,"b":"x"} {"a":2.5,"b":null} {"b":"y","a":3} {"a":true,"c":[1,"z"]} {"c":{"d":1}} {"a":1,"b":"x"})",
      R"([{"a":{"x":1}},{"a":{"y":"long enough text to be kept on the heap"}},{"a":{"x":2.5,"y":null}}])",
      R"({"k":1} {"k":18446744073709551615} {"k":-0} {"k":1e300} )",
      R"({"k":1} 5 {"k":"s"})",
      R"(null {"a":1} {"a":[]} {"a":[{"b":1},{"b":"t"}]})",
      R"({"a":{"b":{"c":1}},"d":2} {"d":3,"a":{"b":{"c":"x"}}})",
  };
  for (const char* input : inputs) {
    for (bool flatten : {false, true}) {
      std::vector<tbx::reader::DataType> types;
      RecordReader plain(input, flatten);
      Value v;
      for (;;) {
        auto more = plain.next(v);
        if (!more || !*more) break;
        types.push_back(tbx::reader::infer_value(v));
      }
      RecordReader reader(input, flatten);
      auto schema = reader.infer_schema();
      ASSERT_TRUE(schema.has_value()) << input << ": " << schema.error().display();
      EXPECT_EQ(*schema, tbx::reader::coerce_data_types(std::move(types))) << input;
    }
  }
}

TEST(JsonRecordReader, ResetStartsOver) {
  for (const char* input : {"[1,2]", "1 2", "[1] 2"}) {
    RecordReader reader(input, false);
    Value v;
    ASSERT_TRUE(*reader.next(v));
    ASSERT_TRUE(*reader.next(v));
    EXPECT_FALSE(*reader.next(v)) << input;
    reader.reset();
    ASSERT_TRUE(*reader.next(v));
    EXPECT_EQ(v, Value::integer(1)) << input;
  }
}

// Values read and whether reading ended on an error, without looking into the values.
std::pair<int, bool> count_values(std::string_view input, bool flatten) {
  RecordReader reader(input, flatten);
  Value v;
  int n = 0;
  for (;; ++n) {
    auto r = reader.next(v);
    if (!r) return {n, true};
    if (!*r) return {n, false};
  }
}

// Records up to the depth bound are read (and flattened); deeper input, however deep, is an error.
TEST(JsonRecordReader, DeepNestingIsNoCrash) {
  const auto objects = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"k\":";
    return s + "1" + std::string(depth, '}');
  };
  // The outer `[` holds the records, so the record inside is one level less deep.
  const auto arrays = [](std::size_t depth) { return std::string(depth + 1, '[') + std::string(depth + 1, ']'); };
  constexpr std::size_t kBound = tbx::json::reader::kMaxRecordDepth;
  for (bool flatten : {false, true}) {
    EXPECT_EQ(count_values(arrays(kBound), flatten), std::make_pair(1, false));
    EXPECT_EQ(count_values(objects(kBound), flatten), std::make_pair(1, false));
    for (std::size_t depth : {kBound + 1, std::size_t{100000}}) {
      EXPECT_EQ(count_values(arrays(depth), flatten), std::make_pair(0, true)) << depth;
      EXPECT_EQ(count_values(objects(depth), flatten), std::make_pair(0, true)) << depth;
      EXPECT_EQ(count_values(std::string(depth, '['), flatten), std::make_pair(0, true)) << depth;
    }
  }
  const std::string deepest = objects(kBound);
  RecordReader reader(deepest, true);
  Value v;
  ASSERT_TRUE(*reader.next(v));
  ASSERT_EQ(v.as_object().size(), 1u);
  EXPECT_EQ(v.as_object()[0].key.view().size(), 2u * kBound - 1);
}

}  // namespace
