// Conversions into and out of Avro through execute_command.
#include <gtest/gtest.h>

#include <string>

#include "../support/temp_dir.hpp"
#include "command/execute.hpp"
#include "jsonlib/text.hpp"

namespace {

using tbx::support::read_file;
using tbx::support::TempDir;
using tbx::support::write_file;

std::string convert(const std::string& in, const std::string& reader, const std::string& out, const std::string& writer) {
  auto json = tbx::jsonlib::parse(R"({"type":"convert","read_file":")" + in + R"(","reader_options":)" + reader +
                                  R"(,"write_file":")" + out + R"(","writer_options":)" + writer + "}");
  EXPECT_TRUE(json);
  auto command = tbx::command::Command::deserialize(*json);
  EXPECT_TRUE(command);
  auto r = tbx::command::execute_command(std::move(*command));
  return r ? "" : r.error().display();
}

TEST(AvroConvert, CsvToAvroSchemaAndDataAndBackToCsv) {
  TempDir dir;
  write_file(dir.file("in.csv"), "id,name\n1,Ann\n2,\n3,Cy\n");
  ASSERT_EQ(convert(dir.file("in.csv"), R"({"format_id":"csv"})", dir.file("out.avsc"),
                    R"({"format_id":"avro","only_schema":true})"),
            "");
  EXPECT_EQ(read_file(dir.file("out.avsc")), R"({
  "type": "record",
  "name": "Record",
  "fields": [
    {
      "name": "id",
      "type": "long"
    },
    {
      "name": "name",
      "type": [
        "null",
        "string"
      ]
    }
  ]
})");
  ASSERT_EQ(convert(dir.file("in.csv"), R"({"format_id":"csv"})", dir.file("out.avro"),
                    R"({"format_id":"avro","only_schema":false})"),
            "");
  ASSERT_EQ(convert(dir.file("out.avro"), R"({"format_id":"avro"})", dir.file("back.csv"),
                    R"({"format_id":"csv","delimiter":","})"),
            "");
  EXPECT_EQ(read_file(dir.file("back.csv")), "id,name\n1,Ann\n2,\n3,Cy\n");
}

TEST(AvroConvert, ReadingErrorsAreInputErrors) {
  TempDir dir;
  write_file(dir.file("bad.avro"), std::string("Obj\x01\x02", 5));
  EXPECT_EQ(convert(dir.file("bad.avro"), R"({"format_id":"avro"})", dir.file("out.csv"),
                    R"({"format_id":"csv","delimiter":","})"),
            "Input Error: Header metadata count 1 exceeds the file");
}

}  // namespace
