// JSON records nested as deep as the reader allows go through every writer; deeper ones are a
// JSON error at the bracket, never a stack overflow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "command/execute.hpp"
#include "json/reader.hpp"
#include "jsonlib/text.hpp"
#include "../support/temp_dir.hpp"

using tbx::support::read_file;
using tbx::support::TempDir;
using tbx::support::write_file;

namespace {

// {"a":[[...[1]...]]} with `depth` levels in all, the outer object included.
std::string nested_record(std::size_t depth) {
  std::string s = "{\"a\":";
  s.append(depth - 1, '[');
  s += '1';
  s.append(depth - 1, ']');
  s += "}\n";
  return s;
}

tbx::Result<void> convert(const TempDir& dir, const std::string& in, const std::string& writer) {
  const std::string json = R"({"type":"convert","read_file":")" + in +
                           R"(","reader_options":{"format_id":"json"},"write_file":")" + dir.file("out") +
                           R"(","writer_options":)" + writer + "}";
  auto parsed = tbx::jsonlib::parse(json);
  EXPECT_TRUE(parsed) << json;
  auto command = tbx::command::Command::deserialize(*parsed);
  EXPECT_TRUE(command) << (command ? "" : command.error().display());
  // The "success" line goes to a file, not the test's output.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  auto r = tbx::command::execute_command(std::move(*command));
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  if (!r) return r.error();
  return {};
}

const char* const kWriters[] = {
    R"({"format_id":"csv","delimiter":","})",
    R"({"format_id":"json","mode":"normal"})",
    R"({"format_id":"json","mode":"pretty"})",
    R"({"format_id":"json","mode":"ndjson"})",
    R"({"format_id":"parquet"})",
    R"({"format_id":"arrow"})",
    R"({"format_id":"avro","only_schema":false})",
    R"({"format_id":"sql","syntax":"sqlite","create_table":true,"table_name":"t"})",
    R"({"format_id":"html"})",
    R"({"format_id":"xml"})",
    R"({"format_id":"markdown","header":true})",
    R"({"format_id":"latex","header":true,"caption":null,"label":null})",
    R"({"format_id":"excel"})",
    R"({"format_id":"pdf","orientation":"Portrait","page_size":"A4","margin":10})",
};

}  // namespace

TEST(DeepNesting, DeepestAcceptedRecordGoesThroughEveryWriter) {
  TempDir dir;
  // Two records, so that inference also merges deep types.
  write_file(dir.file("in.json"), nested_record(tbx::json::reader::kMaxRecordDepth) +
                                      nested_record(tbx::json::reader::kMaxRecordDepth));
  for (const char* writer : kWriters) {
    auto r = convert(dir, dir.file("in.json"), writer);
    // A writer may refuse such a column in an orderly way; the point is that nothing overflows.
    if (!r) ADD_FAILURE() << writer << ": " << r.error().display();
  }
  // The JSON writer gives the record back unchanged.
  ASSERT_TRUE(convert(dir, dir.file("in.json"), R"({"format_id":"json","mode":"ndjson"})"));
  EXPECT_EQ(read_file(dir.file("out")),
            nested_record(tbx::json::reader::kMaxRecordDepth) + nested_record(tbx::json::reader::kMaxRecordDepth));
}

TEST(DeepNesting, DeeperRecordIsAJsonErrorAtTheBracket) {
  TempDir dir;
  const std::size_t limit = tbx::json::reader::kMaxRecordDepth;
  struct Case {
    std::size_t depth;
    std::string prefix;  // records before the deep one
  } cases[] = {{limit + 1, ""}, {1000000, ""}, {limit + 1, "{\"a\":1}\n"}};
  for (const auto& c : cases) {
    write_file(dir.file("in.json"), c.prefix + nested_record(c.depth));
    for (const char* writer : {kWriters[0], kWriters[4]}) {
      auto r = convert(dir, dir.file("in.json"), writer);
      ASSERT_FALSE(r) << c.depth;
      // At the opening bracket of level limit+1 (column counts it, as the JSON errors do).
      const std::string want = "recursion limit exceeded at line 1 column " + std::to_string(5 + limit);
      EXPECT_EQ(r.error().display(), want) << c.depth << " " << writer;
    }
  }
}

// The stream reader on its own: the bound is exact, and what lies beyond it is not read.
TEST(DeepNesting, RecordReaderBound) {
  const std::size_t limit = tbx::json::reader::kMaxRecordDepth;
  const std::string ok = nested_record(limit);
  tbx::json::reader::RecordReader accepted(ok, false);
  tbx::reader::Value v;
  auto first = accepted.next(v);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(*first);

  const std::string deep = nested_record(limit + 1);
  tbx::json::reader::RecordReader refused(deep, false);
  auto r = refused.next(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column " + std::to_string(5 + limit));
}
