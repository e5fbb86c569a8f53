#include "command_bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tablori_desktop {
namespace {

constexpr const char* kInvalid = "invalid args `command` for command `command`: ";

TEST(CommandBridge, MissingArgumentIsRejectedAndNothingIsDumped) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(answer_command(std::nullopt),
            "invalid args `command` for command `command`: command command missing required key command");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CommandBridge, UnreadableArgumentsCarryTheReadersMessage) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"type": "Convert"})",
       "unknown variant `Convert`, expected one of `convert`, `query_parquet`, `summarize_parquet`"},
      {R"({"type": "convert"})", "missing field `read_file`"},
      {"null", "invalid type: null, expected internally tagged enum Command"},
      {R"({"type": "convert", "read_file": 1, "reader_options": {"format_id": "csv"}, "write_file": "o",
           "writer_options": {"format_id": "csv"}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type": "convert", "read_file": "a", "reader_options": {"format_id": "tsv"}, "write_file": "o",
           "writer_options": {"format_id": "csv"}})",
       "unknown variant `tsv`, expected one of `csv`, `json`, `excel`, `avro`, `parquet`, `arrow`"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(answer_command(std::string(c.json)), std::string(kInvalid) + c.reason) << c.json;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.json;  // never reaches the command
  }
}

TEST(CommandBridge, UnknownCommandName) {
  EXPECT_EQ(command_not_found("convert"), "command convert not found");
  EXPECT_EQ(command_not_found(""), "command  not found");
}

constexpr const char* kCsvToCsv =
    R"({"type": "convert", "read_file": "%s", "reader_options": {"format_id": "csv", "delimiter": ",",
        "has_headers": true, "encoding": null}, "write_file": "%s", "writer_options": {"format_id": "csv",
        "delimiter": ","}})";

std::string convert_json(const std::string& in, const std::string& out) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, kCsvToCsv, in.c_str(), out.c_str());
  return buf;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/tablori-bridge-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(CommandBridge, FailingConversionIsDumpedAndAnsweredWithTheDisplayText) {
  TempDir dir;
  testing::internal::CaptureStderr();
  const auto answer = answer_command(convert_json((dir.path / "missing.csv").string(), (dir.path / "o.csv").string()));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->rfind("invalid args", 0), std::string::npos) << *answer;
  EXPECT_EQ(err.rfind("[src/main:51:5] &command = Convert {\n    read_file: \"", 0), 0u) << err;
  EXPECT_NE(err.find("\n[src/main:52:5] execute_command(command) = Err(\n    "), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(CommandBridge, SuccessfulConversionResolvesWithNull) {
  TempDir dir;
  const auto in = dir.path / "in.csv";
  const auto out = dir.path / "out.csv";
  std::ofstream(in) << "a,b\n1,x\n2,y\n";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const auto answer = answer_command(convert_json(in.string(), out.string()));
  const std::string stdout_text = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, std::nullopt) << *answer;
  EXPECT_EQ(stdout_text.rfind("[\"success\"]", 0), 0u) << stdout_text;
  EXPECT_NE(err.find("[src/main:52:5] execute_command(command) = Ok(\n    (),\n)\n"), std::string::npos) << err;
  std::ifstream written(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "a,b\n1,x\n2,y\n");
}

}  // namespace
}  // namespace tablori_desktop
