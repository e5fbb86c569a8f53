#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "command/execute.hpp"
#include "jsonlib/text.hpp"
#include "../support/temp_dir.hpp"

using tbx::support::read_file;
using tbx::support::TempDir;
using tbx::support::write_file;

namespace {

struct Outcome {
  bool ok;
  std::string error;   // display text
  std::string stdout_bytes;
};

// Runs a command given as JSON, with its standard output captured.
Outcome run(const TempDir& dir, const std::string& command_json) {
  auto json = tbx::jsonlib::parse(command_json);
  EXPECT_TRUE(json) << command_json;
  auto command = tbx::command::Command::deserialize(*json);
  EXPECT_TRUE(command) << (command ? "" : command.error().display());
  // Standard output goes to a file for the call.
  std::string out_path = dir.file("stdout");
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  auto r = tbx::command::execute_command(std::move(*command));
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return {r.has_value(), r ? "" : r.error().display(), read_file(out_path)};
}

std::string convert(const std::string& in, const std::string& out, const std::string& reader = R"({"format_id":"csv"})",
                    const std::string& writer = R"({"format_id":"csv","delimiter":","})") {
  return R"({"type":"convert","read_file":")" + in + R"(","reader_options":)" + reader + R"(,"write_file":")" + out +
         R"(","writer_options":)" + writer + "}";
}

const std::string kSuccess = "[\"success\"]\n";

}  // namespace

TEST(ExecuteCommand, CsvToCsvByteForByte) {
  TempDir dir;
  struct Case {
    const char* input;
    const char* reader;
    const char* writer;
    const char* output;
  } cases[] = {
      {"id,name,score,flag\n1,Ann,1.5,true\n2,\"Bo, Jr.\",,false\n3, Cy ,2,TRUE\n", R"({"format_id":"csv"})",
       R"({"format_id":"csv","delimiter":","})", "id,name,score,flag\n1,Ann,1.5,true\n2,\"Bo, Jr.\",,false\n3,Cy,2,true\n"},
      // CR LF in, LF out; quotes doubled; a quoted line break kept; a short record padded.
      {"a,b\r\n\"say \"\"hi\"\"\",\"two\nlines\"\r\nonly\r\n", R"({"format_id":"csv"})",
       R"({"format_id":"csv","delimiter":";"})", "a;b\n\"say \"\"hi\"\"\";\"two\nlines\"\nonly;\n"},
      // European numbers: inference reads 1.234,5 as a float, reading converts it with "," as the point.
      {"a;b\n1.234,5;x\n2;y\n", R"({"format_id":"csv","delimiter":";","number_format":"European"})",
       R"({"format_id":"csv","delimiter":","})", "a,b\n1234.5,x\n2,y\n"},
      // One column of nulls: no blank lines.
      {"only\n\n\"\"\nx\n", R"({"format_id":"csv"})", R"({"format_id":"csv","delimiter":","})", "only\n\"\"\nx\n"},
      {"1,2\n3,4\n", R"({"format_id":"csv","has_headers":false})", R"({"format_id":"csv","delimiter":9})",
       "column_1\tcolumn_2\n1\t2\n3\t4\n"},
      {"h1,h2\n", R"({"format_id":"csv"})", R"({"format_id":"csv","delimiter":","})", "h1,h2\n"},
  };
  for (const auto& c : cases) {
    write_file(dir.file("in.csv"), c.input);
    Outcome o = run(dir, convert(dir.file("in.csv"), dir.file("out.csv"), c.reader, c.writer));
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.stdout_bytes, kSuccess);
    EXPECT_EQ(read_file(dir.file("out.csv")), c.output) << c.input;
  }
}

// Floats read from short decimals are written from the digits read: the texts must be those of
// the double alone, through each reader and writer that takes that path.
TEST(ExecuteCommand, FloatsReadFromDecimalsWriteAsTheirDoubles) {
  TempDir dir;
  struct Case {
    const char* text;   // in the CSV and the JSON input
    const char* plain;  // in the CSV output
    const char* json;   // in the JSON output
  } cases[] = {
      {"1.0", "1", "1.0"},
      {"1.50", "1.5", "1.5"},
      {"0.47571960", "0.4757196", "0.4757196"},
      {"-4554.52", "-4554.52", "-4554.52"},
      {"-0.0", "-0", "-0.0"},
      {"0.000", "0", "0.0"},
      {"1200", "1200", "1200.0"},
      {"1200.00", "1200", "1200.0"},
      {"0.0000001", "0.0000001", "1e-7"},
      {"0.00001234", "0.00001234", "0.00001234"},
      {"0.000001234", "0.000001234", "1.234e-6"},
      {"123456789012345.0", "123456789012345", "123456789012345.0"},
      {"0.1234567890123456", "0.1234567890123456", "0.1234567890123456"},
      {"0.6471313452454534", "0.6471313452454533", "0.6471313452454533"},
      {"9007199254740993.0", "9007199254740992", "9007199254740992.0"},
  };
  std::string csv = "x\n", ndjson, plain = "x\n", json;
  for (const Case& c : cases) {
    csv += std::string(c.text) + "\n";
    ndjson += std::string("{\"x\":") + c.text + "}\n";
    plain += std::string(c.plain) + "\n";
    json += std::string("{\"x\":") + c.json + "}\n";
  }
  write_file(dir.file("in.csv"), csv);
  write_file(dir.file("in.ndjson"), ndjson);
  struct Conversion {
    const char* in;
    const char* reader;
    const char* writer;
    const std::string& output;
  } conversions[] = {
      {"in.csv", R"({"format_id":"csv"})", R"({"format_id":"csv","delimiter":","})", plain},
      {"in.csv", R"({"format_id":"csv"})", R"({"format_id":"json","mode":"ndjson"})", json},
      {"in.ndjson", R"({"format_id":"json"})", R"({"format_id":"csv","delimiter":","})", plain},
  };
  for (const Conversion& c : conversions) {
    Outcome o = run(dir, convert(dir.file(c.in), dir.file("out"), c.reader, c.writer));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(read_file(dir.file("out")), c.output) << c.in << " " << c.writer;
  }
}

// Each writer is reached through its options record.
TEST(ExecuteCommand, WriterChosenByTheOptions) {
  TempDir dir;
  write_file(dir.file("in.csv"), "a,b\n1,x\n");
  struct Case {
    const char* writer;
    const char* starts_with;
  } cases[] = {
      {R"({"format_id":"json","mode":"normal"})", "[{\"a\":1,\"b\":\"x\"}]"},
      {R"({"format_id":"parquet"})", "PAR1"},
      {R"({"format_id":"arrow"})", "ARROW1"},
  };
  for (const auto& c : cases) {
    Outcome o = run(dir, convert(dir.file("in.csv"), dir.file("out"), R"({"format_id":"csv"})", c.writer));
    ASSERT_TRUE(o.ok) << c.writer << ": " << o.error;
    EXPECT_EQ(o.stdout_bytes, kSuccess);
    EXPECT_TRUE(read_file(dir.file("out")).starts_with(c.starts_with)) << c.writer;
  }
}

TEST(ExecuteCommand, LargeOutputAndTruncation) {
  TempDir dir;
  std::string input = "n,text\n";
  std::string expected = input;
  for (int i = 0; i < 5000; ++i) {
    input += std::to_string(i) + ",row number " + std::to_string(i) + "\n";
  }
  expected = input;
  write_file(dir.file("in.csv"), input);
  write_file(dir.file("out.csv"), std::string(200000, 'x'));  // longer than the new output
  Outcome o = run(dir, convert(dir.file("in.csv"), dir.file("out.csv")));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(read_file(dir.file("out.csv")), expected);
}

TEST(ExecuteCommand, FailuresBeforeTheOutputIsTouched) {
  TempDir dir;
  write_file(dir.file("out.csv"), "keep me");
  // Missing input: the reader's error; the output keeps its content, no file is created.
  Outcome missing = run(dir, convert(dir.file("nope.csv"), dir.file("out.csv")));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.stdout_bytes, "");
  EXPECT_EQ(read_file(dir.file("out.csv")), "keep me");
  Outcome not_created = run(dir, convert(dir.file("nope.csv"), dir.file("new.csv")));
  EXPECT_FALSE(not_created.ok);
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.csv")));

  // A reader that fails while it opens (no rows at all).
  write_file(dir.file("empty.csv"), "");
  Outcome empty = run(dir, convert(dir.file("empty.csv"), dir.file("out.csv")));
  EXPECT_EQ(empty.error, "No rows found");
  EXPECT_EQ(read_file(dir.file("out.csv")), "keep me");

}

TEST(ExecuteCommand, ExcelRoundTrip) {
  TempDir dir;
  write_file(dir.file("in.csv"), "a,b\n1,x\n");
  Outcome to_xlsx = run(dir, convert(dir.file("in.csv"), dir.file("out.xlsx"), R"({"format_id":"csv"})",
                                     R"({"format_id":"excel"})"));
  ASSERT_TRUE(to_xlsx.ok) << to_xlsx.error;
  EXPECT_TRUE(read_file(dir.file("out.xlsx")).starts_with("PK\x03\x04"));
  Outcome back = run(dir, convert(dir.file("out.xlsx"), dir.file("back.csv"),
                                  R"({"format_id":"excel","sheet_name":"Sheet1","format":"xlsx"})"));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(read_file(dir.file("back.csv")), "a,b\n1,x\n");
}

TEST(ExecuteCommand, OutputCannotBeOpened) {
  TempDir dir;
  write_file(dir.file("in.csv"), "a\n1\n");
  Outcome no_dir = run(dir, convert(dir.file("in.csv"), dir.file("missing/out.csv")));
  EXPECT_FALSE(no_dir.ok);
  EXPECT_EQ(no_dir.error, "No such file or directory (os error 2)");
  EXPECT_EQ(no_dir.stdout_bytes, "");
  Outcome is_dir = run(dir, convert(dir.file("in.csv"), dir.path()));
  EXPECT_EQ(is_dir.error, "Is a directory (os error 21)");
}

TEST(ExecuteCommand, RefusesToOverwriteItsInput) {
  TempDir dir;
  const std::string input = "a,b\n1,2\n";
  write_file(dir.file("in.csv"), input);
  ASSERT_EQ(::symlink(dir.file("in.csv").c_str(), dir.file("link.csv").c_str()), 0);
  ASSERT_EQ(::link(dir.file("in.csv").c_str(), dir.file("hard.csv").c_str()), 0);
  for (const std::string& out : {dir.file("in.csv"), dir.path() + "/./in.csv", dir.file("link.csv"), dir.file("hard.csv")}) {
    Outcome o = run(dir, convert(dir.file("in.csv"), out));
    EXPECT_FALSE(o.ok) << out;
    EXPECT_EQ(o.error, "The output file is the input file: " + out);
    EXPECT_EQ(read_file(dir.file("in.csv")), input) << out;
  }
}

// The Parquet commands print their result object (no line feed) instead of the marker.
TEST(ExecuteCommand, ParquetCommandsPrintTheirResult) {
  TempDir dir;
  write_file(dir.file("in.csv"), "a,b\n1,x\n2,y\n");
  ASSERT_TRUE(run(dir, convert(dir.file("in.csv"), dir.file("t.parquet"), R"({"format_id":"csv"})",
                               R"({"format_id":"parquet"})")).ok);
  Outcome query = run(dir, R"({"type":"query_parquet","file":")" + dir.file("t.parquet") +
                               R"(","table_name":"t","sql_statement":"select a from t","page_index":0})");
  ASSERT_TRUE(query.ok) << query.error;
  EXPECT_TRUE(query.stdout_bytes.starts_with("{\"total_items_count\":2,")) << query.stdout_bytes;
  EXPECT_FALSE(query.stdout_bytes.ends_with("\n"));
  Outcome summary = run(dir, R"({"type":"summarize_parquet","file":")" + dir.file("t.parquet") + R"("})");
  ASSERT_TRUE(summary.ok) << summary.error;
  EXPECT_TRUE(summary.stdout_bytes.starts_with("{")) << summary.stdout_bytes;
}

// The developer tool: exit status 0, 1 or 2 and the streams as the command leaves them.
TEST(TbxCommandTool, ExitStatusAndStreams) {
  TempDir dir;
  const std::string tool = std::string(TBX_BIN_DIR) + "/tbx-command";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "tbx-command not built";
  write_file(dir.file("in.csv"), "a\n1\n");
  auto run_tool = [&](const std::string& json, const std::string& flags = "") {
    write_file(dir.file("cmd.json"), json);
    std::string cmd = tool + " " + flags + " " + dir.file("cmd.json") + " >" + dir.file("o") + " 2>" + dir.file("e");
    int status = std::system(cmd.c_str());
    return std::tuple{WEXITSTATUS(status), read_file(dir.file("o")), read_file(dir.file("e"))};
  };
  auto [ok_status, ok_out, ok_err] = run_tool(convert(dir.file("in.csv"), dir.file("out.csv")));
  EXPECT_EQ(ok_status, 0);
  EXPECT_EQ(ok_out, kSuccess);
  EXPECT_EQ(ok_err, "");
  EXPECT_EQ(read_file(dir.file("out.csv")), "a\n1\n");

  auto [fail_status, fail_out, fail_err] = run_tool(convert(dir.file("in.csv"), dir.file("no/out.csv")));
  EXPECT_EQ(fail_status, 1);
  EXPECT_EQ(fail_out, "");
  EXPECT_EQ(fail_err, "No such file or directory (os error 2)\n");

  auto [bad_status, bad_out, bad_err] = run_tool(R"({"type":"Convert"})");
  EXPECT_EQ(bad_status, 2);
  EXPECT_EQ(bad_err, "unknown variant `Convert`, expected one of `convert`, `query_parquet`, `summarize_parquet`\n");

  auto [json_status, json_out, json_err] = run_tool("{");
  EXPECT_EQ(json_status, 2);

  auto [dump_status, dump_out, dump_err] = run_tool(convert(dir.file("in.csv"), dir.file("out.csv")), "--dump");
  EXPECT_EQ(dump_status, 0);
  EXPECT_EQ(dump_out, kSuccess);
  EXPECT_NE(dump_err.find("&command = Convert {"), std::string::npos) << dump_err;
  EXPECT_NE(dump_err.find("execute_command(command) = Ok("), std::string::npos) << dump_err;
}

// Standard output is a pipe nobody reads: the tool is not killed by SIGPIPE; the lost marker of a
// conversion does not undo it, and a summary that cannot be printed is an error (exit 1).
TEST(TbxCommandTool, ClosedPipeOnStandardOutput) {
  TempDir dir;
  const std::string tool = std::string(TBX_BIN_DIR) + "/tbx-command";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "tbx-command not built";
  write_file(dir.file("in.csv"), "a\n1\n");
  auto run_into_closed_pipe = [&](const std::string& json) {
    write_file(dir.file("cmd.json"), json);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string err = dir.file("e");
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string cmd = dir.file("cmd.json");
    char* argv[] = {const_cast<char*>(tool.c_str()), cmd.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::pair{status, read_file(err)};
  };
  auto [convert_status, convert_err] = run_into_closed_pipe(convert(dir.file("in.csv"), dir.file("out.parquet"), R"({"format_id":"csv"})", R"({"format_id":"parquet"})"));
  ASSERT_TRUE(WIFEXITED(convert_status)) << "signal " << WTERMSIG(convert_status);
  EXPECT_EQ(WEXITSTATUS(convert_status), 0) << convert_err;
  EXPECT_TRUE(read_file(dir.file("out.parquet")).starts_with("PAR1"));

  auto [summary_status, summary_err] =
      run_into_closed_pipe(R"({"type":"summarize_parquet","file":")" + dir.file("out.parquet") + "\"}");
  ASSERT_TRUE(WIFEXITED(summary_status)) << "signal " << WTERMSIG(summary_status);
  EXPECT_EQ(WEXITSTATUS(summary_status), 1);
  EXPECT_NE(summary_err.find("Broken pipe"), std::string::npos) << summary_err;
}

// Every text writer is reachable through the conversion arm and receives its options.
TEST(ExecuteCommand, EveryTextWriterIsSelectedByItsFormatId) {
  TempDir dir;
  write_file(dir.file("in.csv"), "name,n\nx<y,1\n");
  struct Case {
    const char* writer;
    const char* must_contain;
  } cases[] = {
      {R"({"format_id":"json","mode":"ndjson"})", R"({"name":"x<y","n":1})"},
      {R"({"format_id":"sql","syntax":"sqlite","create_table":true,"table_name":"t"})", "CREATE TABLE"},
      {R"({"format_id":"html"})", "x&lt;y"},
      {R"({"format_id":"xml"})", "x&lt;y"},
      {R"({"format_id":"markdown","header":true})", "x<y"},
      {R"({"format_id":"latex","header":true,"caption":null,"label":null})", "x<y"},
  };
  for (const auto& c : cases) {
    Outcome o = run(dir, convert(dir.file("in.csv"), dir.file("out"), R"({"format_id":"csv"})", c.writer));
    ASSERT_TRUE(o.ok) << c.writer << ": " << o.error;
    EXPECT_EQ(o.stdout_bytes, kSuccess);
    EXPECT_NE(read_file(dir.file("out")).find(c.must_contain), std::string::npos)
        << c.writer << " wrote " << read_file(dir.file("out"));
  }
}
