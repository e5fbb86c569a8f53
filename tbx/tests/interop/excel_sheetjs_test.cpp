// Workbooks checked against an independent implementation (npm xlsx, run by node): it reads the
// xlsx files we write with the same cells, and we read the xlsx, xls and ods files it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "../support/vector_reader.hpp"
#include "node.hpp"
#include "../excel/xls_fixtures.hpp"
#include "excel/reader.hpp"
#include "excel/writer.hpp"
#include "reader/value.hpp"

namespace tbx::excel_interop {
namespace {

using reader::Value;
using support::record;

using interop::node;

TEST(ExcelSheetJs, ReadsTheCellsWeWrite) {
  support::TempDir dir;
  const std::string path = dir.file("out.xlsx");
  std::vector<Value> rows = {
      record({{"name", Value::string("é <&> \"q\"")}, {"n", Value::float64(-0.25)}, {"b", Value::boolean(true)},
              {"i", Value::integer(42)}, {"t", Value::time(3'723'004'000'000)}}),
      record({{"name", Value::null()}, {"n", Value::float64(1e300)}, {"b", Value::boolean(false)},
              {"i", Value::integer(-9007199254740993)}, {"t", Value::null()}}),
      record({{"name", Value::string(" lead and\ntrail ")}, {"n", Value::integer(7)}, {"b", Value::null()},
              {"i", Value::integer(12)}, {"t", Value::time(0)}}),
  };
  auto out = io::BufferedOutput::create(path);
  ASSERT_TRUE(out.has_value());
  auto r = excel::writer::write(std::move(*out), std::make_unique<support::VectorReader>(std::move(rows)),
                                excel::writer::Options{});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(node("xlsx_read.mjs", path),
            "Sheet1\n"
            "A1 s \"name\"\nB1 s \"n\"\nC1 s \"b\"\nD1 s \"i\"\nE1 s \"t\"\n"
            "A2 s \"é <&> \\\"q\\\"\"\nB2 n -0.25\nC2 b true\nD2 n 42\nE2 s \"1:2:3.004\"\n"
            "B3 n 1e+300\nC3 b false\nD3 n -9007199254740992\n"
            "A4 s \" lead and\\ntrail \"\nB4 n 7\nD4 n 12\nE4 s \"0:0:0.000\"");
}

TEST(ExcelSheetJs, WeReadTheWorkbooksItWrites) {
  support::TempDir dir;
  const std::vector<std::pair<std::string, excel::reader::Format>> kinds = {
      {"xlsx", excel::reader::Format::Xlsx}, {"xlsx-sst", excel::reader::Format::Xlsx}, {"xls", excel::reader::Format::Xls},
      {"ods", excel::reader::Format::Ods}};
  for (const auto& [kind, format] : kinds) {
    SCOPED_TRACE(kind);
    const std::string path = dir.file("book-" + kind);
    ASSERT_EQ(node("xlsx_write.mjs", path + " " + kind), "");
    auto file = io::MappedFile::open(path);
    ASSERT_TRUE(file.has_value());
    auto r = excel::reader::Reader::open(std::move(*file), excel::reader::Options{"Data", format});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    std::string got;
    Value v;
    while (*(*r)->next(v)) got += reader::debug(v) + "\n";
    // It stores the date as a day number with a date format, in both formats.
    const std::string when = "Float(45293.5)";
    EXPECT_EQ(got, "Object({\"id\": Float(1.0), \"name\": String(\"é ✓ <&>\"), \"ok\": Bool(true), \"when\": " + when + "})\n"
                   "Object({\"id\": Null, \"name\": Null, \"ok\": Null, \"when\": Null})\n"
                   "Object({\"id\": Float(-2.5), \"name\": String(\" two\\nlines \"), \"ok\": Bool(false), \"when\": Null})\n");
  }
}

// Every record of a sheet as debug text, or the error's display text.
std::string read_records(const std::string& path, excel::reader::Format format, const std::string& sheet) {
  auto file = io::MappedFile::open(path);
  if (!file) return "error: " + file.error().display();
  auto r = excel::reader::Reader::open(std::move(*file), excel::reader::Options{sheet, format});
  if (!r) return "error: " + r.error().display();
  std::string got;
  Value v;
  while (*(*r)->next(v)) got += reader::debug(v) + "\n";
  return got;
}

// The same workbook written as xls and as xlsx reads as the same records, and a sheet's shared
// strings in xls span CONTINUE records.
TEST(ExcelSheetJs, XlsReadsAsTheSameWorkbookAsXlsx) {
  support::TempDir dir;
  const std::string xls = dir.file("big.xls"), xlsx = dir.file("big.xlsx");
  ASSERT_EQ(node("xls_write.mjs", xls + " xls"), "");
  ASSERT_EQ(node("xls_write.mjs", xlsx + " xlsx"), "");
  const std::string got = read_records(xls, excel::reader::Format::Xls, "Data");
  EXPECT_EQ(got, read_records(xlsx, excel::reader::Format::Xlsx, "Data"));
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2500);
  EXPECT_TRUE(got.starts_with("Object({\"id\": Float(-1e+03), \"x\": Null, \"text\": String(\"long 0 ü€𝄞ü€𝄞"))
      << got.substr(0, 300);
  EXPECT_NE(got.find("Object({\"id\": Float(-997.0), \"x\": Float(0.275), \"text\": String(\"Zeile 3 – ✓\"), \"flag\": Bool(false), "
                     "\"when\": Float(36529.145833333336), \"sparse\": Null})"),
            std::string::npos);
  for (const char* sheet : {"First", "Last"}) {
    EXPECT_EQ(read_records(xls, excel::reader::Format::Xls, sheet), read_records(xlsx, excel::reader::Format::Xlsx, sheet));
  }
  EXPECT_EQ(read_records(xls, excel::reader::Format::Xls, "data"),
            "error: Sheet with the name `data` not found, available sheets: First, Data, Last");
}

// The hand-built xls workbooks of the reader's tests read in npm xlsx as the cells we read, so
// they stand for the format and not only for our reading of it.
TEST(ExcelSheetJs, ItReadsOurXlsFixturesAsWeDo) {
  support::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string cells;  // as xlsx_read.mjs prints them
  };
  std::string big = xls_build::label(0, 0, u"n");
  for (std::uint16_t r = 1; r <= 400; ++r) big += xls_build::number(r, 0, r + 0.5);
  const std::string big_stream = xls_build::workbook({{u"Data", big}});
  const std::string big_cells = [] {
    std::string out = "Data\nA1 s \"n\"";
    for (int r = 1; r <= 400; ++r) out += "\nA" + std::to_string(r + 1) + " n " + std::to_string(r) + ".5";
    return out;
  }();
  const std::vector<Case> cases = {
      {"cell kinds", xls_build::cell_kinds_book(),
       "S\nA1 s \"id\"\nB1 s \"näme\"\nC1 n 7\nD1 s \"f\"\nA2 n 5\nB2 s \"é✓\"\nC2 b true\nD2 n 2.5\n"
       "A3 n -12.34\nB3 s \" x \"\nC3 e 7\nD3 b true\nA4 n 1.5\nB4 n 0.25\nC4 s \"\"\nD4 e 42"},
      {"strings across CONTINUE records", xls_build::continued_strings_book(),
       // It keeps a lone surrogate where we put U+FFFD.
       "S\nA1 s \"s\"\nA2 s \"abc✓ef\"\nA3 s \"Ωωxy\"\nA4 s \"rich\"\nA5 s \"end\"\nA6 s \"\"\nA7 s \"😀\"\nA8 s \"\\udc00\""},
      {"4096-byte sectors", xls_build::compound_file({{u"Workbook", big_stream}}, {12, 0}).bytes, big_cells},
      {"chained DIFAT sectors", xls_build::compound_file({{u"Workbook", big_stream}}, {9, 400}).bytes, big_cells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("fixture.xls");
    support::write_file(path, c.bytes);
    EXPECT_EQ(node("xlsx_read.mjs", path), c.cells);
  }
}

}  // namespace
}  // namespace tbx::excel_interop
