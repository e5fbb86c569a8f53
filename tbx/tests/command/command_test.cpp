// Reading command records: accepted shapes (compared through the compact debug form), the order
// of checks and the exact messages.
#include <gtest/gtest.h>

#include <string>

#include "command/command.hpp"
#include "command/debug.hpp"
#include "jsonlib/text.hpp"

namespace {

using tbx::command::Command;

// The compact debug form of the command, or "error: " and the message.
std::string read(std::string_view text) {
  auto json = tbx::jsonlib::parse(text);
  if (!json) return "bad test json: " + json.error().display();
  auto c = Command::deserialize(*json);
  if (!c) return "error: " + c.error().message();
  return tbx::command::debug(*c);
}

struct Case {
  const char* json;
  const char* expected;
};

// A convert command with the given reader and writer options.
std::string convert(std::string_view reader, std::string_view writer) {
  return R"({"type": "convert", "read_file": "/in", "reader_options": )" + std::string(reader) +
         R"(, "write_file": "/out", "writer_options": )" + std::string(writer) + "}";
}

std::string convert_debug(std::string_view reader, std::string_view writer) {
  return R"(Convert { read_file: "/in", reader_options: )" + std::string(reader) +
         R"(, write_file: "/out", writer_options: )" + std::string(writer) + " }";
}

constexpr const char* kCsvReaderDefault =
    "Csv(Options { delimiter: 44, number_format: US, has_headers: true, encoding: None, schema: None })";

TEST(Command, Shapes) {
  const Case cases[] = {
      {R"({"type": "convert", "read_file": "/path/in.csv", "reader_options": {"format_id": "csv", "delimiter": ",", "has_headers": true}, "write_file": "/path/out.json", "writer_options": {"format_id": "json", "mode": "pretty"}})",
       R"(Convert { read_file: "/path/in.csv", reader_options: Csv(Options { delimiter: 44, number_format: US, has_headers: true, encoding: None, schema: None }), write_file: "/path/out.json", writer_options: Json(Options { mode: ArrayPretty }) })"},
      // Key order is free; the tag may come last.
      {R"({"writer_options": {"mode": "ndjson", "format_id": "json"}, "write_file": "o", "reader_options": {"format_id": "parquet"}, "read_file": "i", "type": "convert"})",
       R"(Convert { read_file: "i", reader_options: Parquet(Options), write_file: "o", writer_options: Json(Options { mode: NdJson }) })"},
      {R"({"type": "query_parquet", "file": "/d.parquet", "table_name": "t", "sql_statement": "SELECT 1", "page_index": 3})",
       R"(QueryParquet { file: "/d.parquet", table_name: "t", sql_statement: "SELECT 1", page_index: 3 })"},
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": 18446744073709551615})",
       R"(QueryParquet { file: "f", table_name: "t", sql_statement: "s", page_index: 18446744073709551615 })"},
      {R"({"type": "summarize_parquet", "file": "/x.parquet", "extra": [1, {"bad": true}]})",
       R"(SummarizeParquet { file: "/x.parquet" })"},
      {R"(["summarize_parquet", "/data/x.parquet"])", R"(SummarizeParquet { file: "/data/x.parquet" })"},
      {R"(["query_parquet", "f", "t", "s", 0])",
       R"(QueryParquet { file: "f", table_name: "t", sql_statement: "s", page_index: 0 })"},
      {R"(["convert", "i", ["csv"], "o", ["xml"]])",
       R"(Convert { read_file: "i", reader_options: Csv(Options { delimiter: 44, number_format: US, has_headers: true, encoding: None, schema: None }), write_file: "o", writer_options: Xml })"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(Command, Failures) {
  const Case cases[] = {
      {R"({"type": "convert"})", "missing field `read_file`"},
      {R"({"type": "convert", "read_file": "i", "write_file": "o", "writer_options": {"format_id": "html"}})",
       "missing field `reader_options`"},
      {R"({"type": "Convert", "read_file": "i"})",
       "unknown variant `Convert`, expected one of `convert`, `query_parquet`, `summarize_parquet`"},
      // The tag is resolved before any other member is looked at, wherever it stands.
      {R"({"read_file": 1, "type": "copy"})",
       "unknown variant `copy`, expected one of `convert`, `query_parquet`, `summarize_parquet`"},
      {R"({"type": "convert", "read_file": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"type": 0, "file": "f"})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type": null})", "invalid type: null, expected variant identifier"},
      {R"({"file": "f"})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"("convert")", "invalid type: string \"convert\", expected internally tagged enum Command"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum Command"},
      {R"(null)", "invalid type: null, expected internally tagged enum Command"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Command"},
      // Keys are case-sensitive.
      {R"({"type": "summarize_parquet", "File": "f"})", "missing field `file`"},
      // page_index
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": 1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": 2.5e3})",
       "invalid type: floating point `2500.0`, expected u64"},
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": true})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": "1"})",
       "invalid type: string \"1\", expected u64"},
      {R"({"type": "query_parquet", "file": "f", "table_name": "t", "sql_statement": "s", "page_index": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      // Missing fields are reported after the walk, in declaration order.
      {R"({"type": "query_parquet", "sql_statement": "s", "file": "f"})", "missing field `table_name`"},
      {R"({"page_index": "x", "type": "query_parquet"})", "invalid type: string \"x\", expected u64"},
      // Array forms.
      {R"(["summarize_parquet"])", "invalid length 0, expected struct variant Command::SummarizeParquet with 1 element"},
      {R"(["summarize_parquet", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["query_parquet", "f", "t"])", "invalid length 2, expected struct variant Command::QueryParquet with 4 elements"},
      {R"(["convert", "i"])", "invalid length 1, expected struct variant Command::Convert with 4 elements"},
      {R"(["convert", 5])", "invalid type: integer `5`, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected variant identifier"},
      {R"(["nope", 1])",
       "unknown variant `nope`, expected one of `convert`, `query_parquet`, `summarize_parquet`"},
      // Text escapes in <what>.
      {R"({"type": "summarize_parquet", "file": ["a"]})", "invalid type: sequence, expected a string"},
      {R"({"type": "summarize_parquet", "file": {"a": 1}})", "invalid type: map, expected a string"},
      {R"({"type": {"convert": null}})", "invalid type: map, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json), std::string("error: ") + c.expected) << c.json;
}

// A parsed document never repeats a key, but a document built in code can.
TEST(Command, DuplicateKeysInBuiltDocuments) {
  using tbx::jsonlib::Json;
  Json body = Json::object({{"type", Json::string("summarize_parquet")},
                            {"file", Json::string("a")},
                            {"file", Json::integer(1)}});
  EXPECT_EQ(Command::deserialize(body).error().message(), "duplicate field `file`");
  Json tags = Json::object({{"type", Json::string("summarize_parquet")}, {"type", Json::string("convert")}});
  EXPECT_EQ(Command::deserialize(tags).error().message(), "duplicate field `type`");
  Json bad_second = Json::object({{"type", Json::string("summarize_parquet")}, {"type", Json::integer(1)}});
  EXPECT_EQ(Command::deserialize(bad_second).error().message(), "duplicate field `type`");
  Json union_tags = Json::object({{"type", Json::string("convert")},
                                  {"read_file", Json::string("i")},
                                  {"reader_options", Json::object({{"format_id", Json::string("csv")},
                                                                   {"format_id", Json::string("csv")}})}});
  EXPECT_EQ(Command::deserialize(union_tags).error().message(), "duplicate field `format_id`");
}

TEST(Command, ReaderOptions) {
  const Case ok[] = {
      {R"({"format_id": "csv"})", kCsvReaderDefault},
      {R"({"format_id": 0})", kCsvReaderDefault},
      {R"(["csv"])", kCsvReaderDefault},
      {R"({"format_id": "csv", "delimiter": 9, "number_format": "European", "has_headers": false, "encoding": " UTF-8 "})",
       "Csv(Options { delimiter: 9, number_format: European, has_headers: false, encoding: Some(Encoding(Encoding { UTF-8 })), schema: None })"},
      {R"({"format_id": "csv", "delimiter": "\t", "encoding": "latin1", "schema": null})",
       "Csv(Options { delimiter: 9, number_format: US, has_headers: true, encoding: Some(Encoding(Encoding { windows-1252 })), schema: None })"},
      {R"({"format_id": "csv", "encoding": "utf8", "number_format": {"US": null}})",
       "Csv(Options { delimiter: 44, number_format: US, has_headers: true, encoding: Some(Encoding(Encoding { UTF-8 })), schema: None })"},
      {R"(["csv", ";", "European"])",
       "Csv(Options { delimiter: 59, number_format: European, has_headers: true, encoding: None, schema: None })"},
      {R"(["csv", 44, "US", true, null, [{"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": "None"}]])",
       R"(Csv(Options { delimiter: 44, number_format: US, has_headers: true, encoding: None, schema: Some([Field { name: "a", data_type: Int, is_nullable: false, meta: None }]) }))"},
      {R"({"format_id": "json"})", "Json(Options { mode: Auto, flatten_objects: false })"},
      {R"({"format_id": "json", "mode": "ndjson", "flatten_objects": true})", "Json(Options { mode: NdJson, flatten_objects: true })"},
      {R"(["json", "array"])", "Json(Options { mode: Array, flatten_objects: false })"},
      {R"({"format_id": "excel", "sheet_name": "Sheet1", "format": "xlsx"})",
       R"(Excel(Options { sheet_name: "Sheet1", format: Xlsx }))"},
      {R"(["excel", "S", "ods"])", R"(Excel(Options { sheet_name: "S", format: Ods }))"},
      {R"({"format_id": 2, "format": {"xls": {}}, "sheet_name": ""})", R"(Excel(Options { sheet_name: "", format: Xls }))"},
      {R"({"format_id": "avro", "anything": 1})", "Avro(Options)"},
      {R"({"format_id": 4})", "Parquet(Options)"},
      {R"(["arrow"])", "Arrow(Options)"},
  };
  for (const Case& c : ok) EXPECT_EQ(read(convert(c.json, R"({"format_id": "html"})")), convert_debug(c.expected, "Html")) << c.json;

  const Case bad[] = {
      {R"({"format_id": "tsv"})", "unknown variant `tsv`, expected one of `csv`, `json`, `excel`, `avro`, `parquet`, `arrow`"},
      {R"({"format_id": "CSV"})", "unknown variant `CSV`, expected one of `csv`, `json`, `excel`, `avro`, `parquet`, `arrow`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum ReaderOptions"},
      {R"("csv")", "invalid type: string \"csv\", expected internally tagged enum ReaderOptions"},
      {R"({})", "missing field `format_id`"},
      {R"([])", "missing field `format_id`"},
      {R"(null)", "invalid type: null, expected internally tagged enum ReaderOptions"},
      {R"({"format_id": 6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"format_id": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"format_id": 1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"format_id": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"format_id": null})", "invalid type: null, expected variant identifier"},
      {R"({"format_id": ["csv"]})", "invalid type: sequence, expected variant identifier"},
      {R"({"delimiter": 256, "format_id": "tsv"})", "unknown variant `tsv`, expected one of `csv`, `json`, `excel`, `avro`, `parquet`, `arrow`"},
      // CSV reader fields.
      {R"({"format_id": "csv", "delimiter": 256})", "integer out of range"},
      {R"({"format_id": "csv", "delimiter": "ab"})", "string length must be 1"},
      {R"({"format_id": "csv", "delimiter": "é"})", "string length must be 1"},
      {R"({"format_id": "csv", "delimiter": ""})", "string length must be 1"},
      {R"({"format_id": "csv", "delimiter": -1})", "invalid type: integer `-1`, expected a u8 or a one-character string"},
      {R"({"format_id": "csv", "delimiter": 44.0})", "invalid type: floating point `44.0`, expected a u8 or a one-character string"},
      {R"({"format_id": "csv", "delimiter": null})", "invalid type: null, expected a u8 or a one-character string"},
      {R"({"format_id": "csv", "encoding": "replacement"})", "replacement is not a valid encoding"},
      {R"({"format_id": "csv", "encoding": "unknown"})", "unknown is not a valid encoding"},
      {R"({"format_id": "csv", "encoding": " nope "})", " nope  is not a valid encoding"},
      {R"({"format_id": "csv", "encoding": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"format_id": "csv", "number_format": "us"})", "unknown variant `us`, expected `US` or `European`"},
      {R"({"format_id": "csv", "number_format": 0})", "invalid type: integer `0`, expected string or map"},
      {R"({"format_id": "csv", "number_format": {}})", "invalid value: map, expected map with a single key"},
      {R"({"format_id": "csv", "number_format": {"US": null, "European": null}})", "invalid value: map, expected map with a single key"},
      {R"({"format_id": "csv", "number_format": {"US": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"format_id": "csv", "number_format": {"USA": 1}})", "unknown variant `USA`, expected `US` or `European`"},
      {R"({"format_id": "csv", "has_headers": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"format_id": "csv", "has_headers": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"format_id": "csv", "schema": {}})", "invalid type: map, expected a sequence"},
      {R"({"format_id": "csv", "schema": [{"name": "a"}]})", "missing field `data_type`"},
      {R"(["csv", 44, "US", true, null, null, 1])", "invalid length 6, expected 5 elements in sequence"},
      // JSON reader fields.
      {R"({"format_id": "json", "mode": "auto"})", "unknown variant `auto`, expected one of `Auto`, `ndjson`, `array`"},
      {R"({"format_id": "json", "flatten_objects": null})", "invalid type: null, expected a boolean"},
      {R"(["json", "Auto", false, 1])", "invalid length 3, expected 2 elements in sequence"},
      // Excel reader fields.
      {R"({"format_id": "excel", "format": "xlsx"})", "missing field `sheet_name`"},
      {R"({"format_id": "excel", "sheet_name": "S"})", "missing field `format`"},
      {R"({"format_id": "excel", "sheet_name": "S", "format": "XLSX"})", "unknown variant `XLSX`, expected one of `xls`, `xlsx`, `ods`"},
      {R"(["excel", "S"])", "invalid length 1, expected struct Options with 2 elements"},
      {R"(["excel"])", "invalid length 0, expected struct Options with 2 elements"},
      // Field-less records take no array elements.
      {R"(["avro", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["parquet", null, null])", "invalid length 2, expected 0 elements in sequence"},
  };
  for (const Case& c : bad) EXPECT_EQ(read(convert(c.json, R"({"format_id": "html"})")), std::string("error: ") + c.expected) << c.json;
}

TEST(Command, WriterOptions) {
  const Case ok[] = {
      {R"({"format_id": "csv", "delimiter": ";"})", "Csv(Options { delimiter: 59 })"},
      {R"(["csv", 9])", "Csv(Options { delimiter: 9 })"},
      {R"({"format_id": "json", "mode": "normal"})", "Json(Options { mode: ArrayCompact })"},
      {R"({"format_id": 1, "mode": {"pretty": {}}})", "Json(Options { mode: ArrayPretty })"},
      {R"({"format_id": "sql", "syntax": "mysql", "create_table": true, "table_name": "t"})",
       R"(Sql(Options { syntax: Mysql, create_table: true, table_name: "t" }))"},
      {R"(["sql", "sqlite", false, "x"])", R"(Sql(Options { syntax: Sqlite, create_table: false, table_name: "x" }))"},
      {R"({"format_id": "html", "mode": "pretty", "delimiter": ";"})", "Html"},
      {R"({"format_id": 3})", "Html"},
      {R"(["xml"])", "Xml"},
      {R"({"format_id": "avro", "only_schema": true})", "Avro(Options { only_schema: true })"},
      {R"({"format_id": "parquet", "x": 1})", "Parquet(Options)"},
      {R"({"format_id": "arrow"})", "Arrow(Options)"},
      {R"({"format_id": "excel"})", "Excel(Options)"},
      {R"({"format_id": "markdown", "header": false})", "Markdown(Options { header: false })"},
      {R"({"format_id": "pdf", "orientation": "Landscape", "page_size": "Letter", "margin": 10})",
       "Pdf(Options { orientation: Landscape, page_size: Letter, margin: 10.0 })"},
      {R"(["pdf", "Portrait", "A4", 10.5])", "Pdf(Options { orientation: Portrait, page_size: A4, margin: 10.5 })"},
      {R"(["pdf", "Portrait", "Legal", -0.1])", "Pdf(Options { orientation: Portrait, page_size: Legal, margin: -0.1 })"},
      {R"({"format_id": "latex", "header": true})", "Latex(Options { header: true, caption: None, label: None })"},
      {R"({"format_id": "latex", "header": true, "caption": "C \"q\"", "label": null})",
       R"(Latex(Options { header: true, caption: Some("C \"q\""), label: None }))"},
      {R"(["latex", false, null, "l"])", R"(Latex(Options { header: false, caption: None, label: Some("l") }))"},
      {R"({"format_id": 11, "header": true})", "Latex(Options { header: true, caption: None, label: None })"},
  };
  for (const Case& c : ok) EXPECT_EQ(read(convert(R"(["avro"])", c.json)), convert_debug("Avro(Options)", c.expected)) << c.json;

  const Case bad[] = {
      {R"({"format_id": "csv"})", "missing field `delimiter`"},
      {R"(["csv"])", "invalid length 0, expected struct Options with 1 element"},
      {R"(["csv", 44, 44])", "invalid length 2, expected 1 element in sequence"},
      {R"({"format_id": "json"})", "missing field `mode`"},
      {R"({"format_id": "json", "mode": "Pretty"})", "unknown variant `Pretty`, expected one of `normal`, `pretty`, `ndjson`"},
      {R"({"format_id": "json", "mode": {"pretty": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"format_id": "json", "mode": {"pretty": []}})", "invalid type: sequence, expected unit"},
      {R"({"format_id": 12})", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"({"format_id": "txt"})",
       "unknown variant `txt`, expected one of `csv`, `json`, `sql`, `html`, `xml`, `avro`, `parquet`, `arrow`, `excel`, `markdown`, `pdf`, `latex`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum WriterOptions"},
      {R"(["xml", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["html", null])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"format_id": "sql", "syntax": "postgresql", "create_table": true, "table_name": "t"})",
       "unknown variant `postgresql`, expected one of `postgres`, `mysql`, `sqlite`"},
      {R"({"format_id": "sql", "syntax": "mysql", "table_name": "t"})", "missing field `create_table`"},
      {R"(["sql", "mysql", true])", "invalid length 2, expected struct Options with 3 elements"},
      {R"({"format_id": "avro"})", "missing field `only_schema`"},
      {R"(["avro"])", "invalid length 0, expected struct Options with 1 element"},
      {R"({"format_id": "markdown", "header": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"format_id": "pdf", "orientation": "Portrait", "page_size": "A4", "margin": "10"})",
       "invalid type: string \"10\", expected f32"},
      {R"({"format_id": "pdf", "orientation": "portrait", "page_size": "A4", "margin": 1})",
       "unknown variant `portrait`, expected `Portrait` or `Landscape`"},
      {R"({"format_id": "pdf", "orientation": "Portrait", "page_size": "A5", "margin": 1})",
       "unknown variant `A5`, expected one of `A4`, `Letter`, `Legal`"},
      {R"(["pdf", "Portrait", "A4"])", "invalid length 2, expected struct Options with 3 elements"},
      {R"({"format_id": "latex", "caption": "c"})", "missing field `header`"},
      {R"({"format_id": "latex", "header": true, "label": 3})", "invalid type: integer `3`, expected a string"},
      // In array form the optional fields are still required.
      {R"(["latex", true])", "invalid length 1, expected struct Options with 3 elements"},
      {R"(["latex", true, null])", "invalid length 2, expected struct Options with 3 elements"},
      {R"(["latex", true, null, null, null])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["excel", {}])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const Case& c : bad) EXPECT_EQ(read(convert(R"(["avro"])", c.json)), std::string("error: ") + c.expected) << c.json;
}

// The union bodies are read completely where their keys stand: a bad reader option is reported
// before a later bad read_file, and a missing reader option only after the walk.
TEST(Command, ConvertReadsInKeyOrder) {
  EXPECT_EQ(read(R"({"type": "convert", "reader_options": {"format_id": "csv", "delimiter": 300}, "read_file": 1})"),
            "error: integer out of range");
  EXPECT_EQ(read(R"({"type": "convert", "read_file": 1, "reader_options": {"format_id": "csv", "delimiter": 300}})"),
            "error: invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(R"({"type": "convert", "writer_options": {"format_id": "csv"}, "read_file": "i"})"),
            "error: missing field `delimiter`");
}

}  // namespace

namespace {

Command parse_command(std::string_view text) {
  auto json = tbx::jsonlib::parse(text);
  EXPECT_TRUE(json.has_value());
  auto c = Command::deserialize(*json);
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return c ? std::move(*c) : Command();
}

TEST(CommandDump, Command) {
  Command c = parse_command(
      R"({"type": "convert", "read_file": "/in.csv", "reader_options": {"format_id": "csv", "encoding": "utf-16le", "schema": [{"name": "a", "data_type": {"name": "DateTime", "children": "UTC"}, "is_nullable": true, "meta": "None"}]}, "write_file": "/out.pdf", "writer_options": {"format_id": "pdf", "orientation": "Portrait", "page_size": "A4", "margin": 10}})");
  EXPECT_EQ(tbx::command::dump_command(c),
            "[src/main:51:5] &command = Convert {\n"
            "    read_file: \"/in.csv\",\n"
            "    reader_options: Csv(\n"
            "        Options {\n"
            "            delimiter: 44,\n"
            "            number_format: US,\n"
            "            has_headers: true,\n"
            "            encoding: Some(\n"
            "                Encoding(\n"
            "                    Encoding { UTF-16LE },\n"
            "                ),\n"
            "            ),\n"
            "            schema: Some(\n"
            "                [\n"
            "                    Field {\n"
            "                        name: \"a\",\n"
            "                        data_type: DateTime(\n"
            "                            Some(\n"
            "                                \"UTC\",\n"
            "                            ),\n"
            "                        ),\n"
            "                        is_nullable: true,\n"
            "                        meta: None,\n"
            "                    },\n"
            "                ],\n"
            "            ),\n"
            "        },\n"
            "    ),\n"
            "    write_file: \"/out.pdf\",\n"
            "    writer_options: Pdf(\n"
            "        Options {\n"
            "            orientation: Portrait,\n"
            "            page_size: A4,\n"
            "            margin: 10.0,\n"
            "        },\n"
            "    ),\n"
            "}\n");
  Command html = parse_command(R"(["convert", "i", ["parquet"], "o", ["html"]])");
  EXPECT_EQ(tbx::command::dump_command(html),
            "[src/main:51:5] &command = Convert {\n"
            "    read_file: \"i\",\n"
            "    reader_options: Parquet(\n"
            "        Options,\n"
            "    ),\n"
            "    write_file: \"o\",\n"
            "    writer_options: Html,\n"
            "}\n");
  Command q = parse_command(R"(["query_parquet", "f", "t", "SELECT \"a\"\n", 2])");
  EXPECT_EQ(tbx::command::dump_command(q),
            "[src/main:51:5] &command = QueryParquet {\n"
            "    file: \"f\",\n"
            "    table_name: \"t\",\n"
            "    sql_statement: \"SELECT \\\"a\\\"\\n\",\n"
            "    page_index: 2,\n"
            "}\n");
}

TEST(CommandDump, Result) {
  using tbx::Error;
  EXPECT_EQ(tbx::command::dump_result(tbx::ok()), "[src/main:52:5] execute_command(command) = Ok(\n    (),\n)\n");
  EXPECT_EQ(tbx::command::dump_result(Error::custom("Expected object")),
            "[src/main:52:5] execute_command(command) = Err(\n"
            "    CustomError(\n"
            "        \"Expected object\",\n"
            "    ),\n"
            ")\n");
  EXPECT_EQ(tbx::command::dump_result(Error::io(2, "No such file or directory")),
            "[src/main:52:5] execute_command(command) = Err(\n"
            "    IoError(\n"
            "        Os {\n"
            "            code: 2,\n"
            "            message: \"No such file or directory\",\n"
            "        },\n"
            "    ),\n"
            ")\n");
  // The compact forms agree with the error type's own.
  tbx::error::JsonErrorInfo wrapped;
  wrapped.is_io = true;
  wrapped.io = {0, "pipe closed"};
  const Error errors[] = {
      Error::custom("a\"b"), Error::csv("Line length exceeds 5 MB"), Error::json("expected value", 1, 1),
      Error::json(wrapped),  Error::io(13, "Permission denied"),    Error::io(0, "custom"),
      Error::columnar("c"),  Error::arrow("a"),                      Error::parquet("p"),
      Error::input("No records found."), Error::output_text("o"),   Error::duckdb("d"),
      Error::excel("x"),
  };
  for (const Error& e : errors) {
    std::string s;
    tbx::record::DebugWriter w(s, false);
    tbx::command::write_debug(w, e);
    EXPECT_EQ(s, e.debug());
  }
  EXPECT_EQ(tbx::command::debug(tbx::Result<void>(Error::input("x"))), "Err(InputError(\"x\"))");
}

}  // namespace
