// The Excel reader over small workbooks built here part by part: header names, cell kinds, the
// used range, sheet lookup, ods repeats, and hostile inputs that must fail cleanly.
#include <gtest/gtest.h>

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "../support/temp_dir.hpp"
#include "error_text.hpp"
#include "excel/cells.hpp"
#include "excel/reader.hpp"
#include "other_writers_fixtures.hpp"
#include "reader/datatype.hpp"

namespace tbx::excel_reader_test {
namespace {

using reader::Value;
using Parts = std::vector<std::pair<std::string, std::string>>;

// A zip archive holding `parts`, stored in order.
std::string make_zip(const Parts& parts) {
  support::TempDir dir;
  const std::string path = dir.file("book.zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, body] : parts) {
    zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return support::read_file(path);
}

constexpr const char* kMain = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// An xlsx workbook with the sheets (name, sheetData body) and the shared strings given.
std::string xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, const std::vector<std::string>& strings = {}) {
  std::string book = std::string("<workbook ") + kMain + "><sheets>";
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  Parts parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += R"(<Relationship Id="rId)" + n +
            R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet)" + n + R"(.xml"/>)";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     std::string("<worksheet ") + kMain + "><sheetData>" + sheets[i].second + "</sheetData></worksheet>"});
  }
  rels += R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
  std::string sst = std::string("<sst ") + kMain + ">";
  for (const std::string& s : strings) sst += "<si>" + s + "</si>";
  parts.push_back({"xl/workbook.xml", book + "</sheets></workbook>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  parts.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
  return make_zip(parts);
}

std::string ods(const std::string& tables) {
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                   {"content.xml",
                    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                    R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
                    "<office:body><office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

// Every record of the sheet as its debug text, one a line.
std::string records(const std::string& bytes, const std::string& sheet, excel::reader::Format format = excel::reader::Format::Xlsx) {
  auto r = excel::reader::Reader::open(std::string_view(bytes), excel::reader::Options{sheet, format});
  if (!r) return "error: " + r.error().display();
  std::string out;
  Value v;
  while (true) {
    auto more = (*r)->next(v);
    if (!more || !*more) break;
    out += reader::debug(v) + "\n";
  }
  return out;
}

TEST(ExcelReader, XlsxCellKindsAndHeaderNames) {
  const std::string book = xlsx(
      {{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>na</t><r><t>me</t></r><rPh><t>x</t></rPh></is></c><c r="C1"><v>2024</v></c></row>)"
             R"(<row r="2"><c r="A2"><v>3</v></c><c r="B2" t="s"><v>1</v></c><c r="C2" t="b"><v>1</v></c></row>)"
             R"(<row r="3"><c r="A3"><v>45000.5</v></c><c r="B3" t="e"><v>#DIV/0!</v></c><c r="C3" t="str"><f>A1</f><v>a_x000D_b</v></c></row>)"
             R"(<row r="5"><c r="A5" t="d"><v>2024-01-02T03:04:05</v></c><c r="C5"/></row>)"}},
      {"<t>id</t>", "<t xml:space=\"preserve\"> x </t>"});
  EXPECT_EQ(records(book, "S"),
            "Object({\"id\": Float(3.0), \"name\": String(\" x \"), \"column_2\": Bool(true)})\n"
            "Object({\"id\": Float(45000.5), \"name\": Null, \"column_2\": String(\"a\\rb\")})\n"
            "Object({\"id\": Null, \"name\": Null, \"column_2\": Null})\n"
            "Object({\"id\": String(\"2024-01-02T03:04:05\"), \"name\": Null, \"column_2\": Null})\n");
}

TEST(ExcelReader, UsedRangeStartsAtTheFirstCell) {
  // Rows 1 to 3 empty, columns A and B empty: row 4 is the header; a number in C4 names column 0.
  const std::string book = xlsx({{"S", R"(<row r="4"><c r="C4"><v>1</v></c><c r="D4" t="inlineStr"><is><t>a</t></is></c><c r="E4" t="inlineStr"><is><t>a</t></is></c></row>)"
                                       R"(<row r="5"><c r="C5"><v>2</v></c><c r="D5"><v>3</v></c><c r="E5"><v>4</v></c></row>)"}});
  EXPECT_EQ(records(book, "S"), "Object({\"column_0\": Float(2.0), \"a\": Float(4.0)})\n");
}

TEST(ExcelReader, ResetAndSchema) {
  const std::string book = xlsx({{"S", R"(<row><c t="inlineStr"><is><t>a</t></is></c></row><row><c><v>1</v></c></row><row><c><v>2</v></c></row>)"}});
  auto r = excel::reader::Reader::open(std::string_view(book), excel::reader::Options{"S", excel::reader::Format::Xlsx});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto schema = (*r)->infer_schema();
  ASSERT_TRUE(schema.has_value());
  ASSERT_EQ(schema->fields().size(), 1u);
  EXPECT_EQ(schema->fields()[0].name, "a");
  EXPECT_EQ(schema->fields()[0].data_type, reader::DataType::float64());
  // A record is refilled in the caller's value: what it held before is gone.
  Value v = Value::object();
  v.as_object().insert("old", Value::integer(1));
  ASSERT_TRUE(*(*r)->next(v));
  EXPECT_EQ(reader::debug(v), "Object({\"a\": Float(1.0)})");
  ASSERT_TRUE(*(*r)->next(v));
  EXPECT_FALSE(*(*r)->next(v));
  (*r)->reset();
  ASSERT_TRUE(*(*r)->next(v));
  EXPECT_EQ(reader::debug(v), "Object({\"a\": Float(1.0)})");
}

TEST(ExcelReader, Failures) {
  const std::string two = xlsx({{"Data", ""}, {"Summary", ""}});
  const std::string header_only = xlsx({{"S", R"(<row><c t="inlineStr"><is><t>a</t></is></c></row>)"}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string sheet;
    excel::reader::Format format;
    std::string error;  // the display text, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {"sheet names are case-sensitive", two, "data", excel::reader::Format::Xlsx,
       "Sheet with the name `data` not found, available sheets: Data, Summary"},
      {"xlsx read as ods", two, "Data", excel::reader::Format::Ods, "Not an OpenDocument spreadsheet..."},
      {"xlsx read as xls", two, "Data", excel::reader::Format::Xls, "Cannot open the workbook: the file is not an OLE compound file"},
      {"not a zip", "hello", "Data", excel::reader::Format::Xlsx, "Invalid zip archive: ..."},
      {"empty file", "", "Data", excel::reader::Format::Ods, "Not an OpenDocument spreadsheet..."},
      {"shared string out of range", xlsx({{"S", R"(<row><c t="s"><v>5</v></c></row>)"}}), "S", excel::reader::Format::Xlsx,
       "Xlsx error: ..."},
      {"bad cell reference", xlsx({{"S", R"(<row><c r="XFE1"><v>5</v></c></row>)"}}), "S", excel::reader::Format::Xlsx,
       "Xlsx error: ..."},
      {"malformed sheet", xlsx({{"S", R"(<row><c>)"}}), "S", excel::reader::Format::Xlsx, "Xlsx error: ..."},
      {"cells far apart", xlsx({{"S", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"}}),
       "S", excel::reader::Format::Xlsx, "Xlsx error: ..."},
      {"entity bomb", make_zip({{"xl/workbook.xml", R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaa">]><workbook/>)"}}), "S",
       excel::reader::Format::Xlsx, "Cannot open the workbook: ..."},
      {"ods repeats past the cell budget",
       ods(R"(<table:table table:name="T"><table:table-row table:number-rows-repeated="1000000000"><table:table-cell table:number-columns-repeated="1000000000" office:value-type="float" office:value="1"/></table:table-row></table:table>)"),
       "T", excel::reader::Format::Ods, "Ods error: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = excel::reader::Reader::open(std::string_view(c.bytes), excel::reader::Options{c.sheet, c.format});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), error::ErrorKind::CustomError);
    excel_test::expect_error_text(r.error().display(), c.error);
  }
  auto r = excel::reader::Reader::open(std::string_view(header_only), excel::reader::Options{"S", excel::reader::Format::Xlsx});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->infer_schema().error().display(), "Input Error: No records found.");
}

// Part names are looked up without case, as package readers do: the shared strings, the
// workbook, its relationships and the sheet each stored under another case than named.
TEST(ExcelReader, PartNamesDifferInCase) {
  EXPECT_EQ(records(other_writers::shared_strings_in_other_case(), "Sheet1"), "Object({\"name\": String(\"x\")})\n");
  std::vector<zip_build::Member> members = zip_build::xlsx_members(
      zip_build::sheet_part(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>1</v></c></row>)", {}, 0, {},
                            "XL/Worksheets/Sheet1.XML"),
      {"xl/sharedstrings.xml", std::string("<sst ") + zip_build::kMain + "><si><t>name</t></si><si><t>y</t></si></sst>"});
  for (zip_build::Member& m : members) {
    if (m.name == "_rels/.rels") m.name = "_RELS/.RELS";
    if (m.name == "xl/workbook.xml") m.name = "xl/Workbook.xml";
    if (m.name == "xl/_rels/workbook.xml.rels") m.name = "XL/_rels/WORKBOOK.xml.rels";
  }
  EXPECT_EQ(records(zip_build::zip(members), "Sheet1"), "Object({\"name\": String(\"y\")})\n");
}

// A shared-string cell with an empty value is an empty cell, not a failure of the sheet.
TEST(ExcelReader, EmptySharedStringValueIsAnEmptyCell) {
  EXPECT_EQ(records(other_writers::empty_shared_string_value(), "Sheet1"),
            "Object({\"a\": Null, \"b\": Float(2.0)})\n"
            "Object({\"a\": String(\"a\"), \"b\": Float(3.0)})\n");
}

// The used range starts at the text in column B (column A is empty in every row); the number and
// the date beside it name their columns by position.
TEST(ExcelReader, OdsCellsAndRepeats) {
  const std::string book = ods(
      R"(<table:table table:name="Other"><table:table-row><table:table-cell office:value-type="string"><text:p>no</text:p></table:table-cell></table:table-row></table:table>)"
      R"(<table:table table:name="T"><table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
      R"(<table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>c<text:span>d</text:span></text:p><office:annotation><text:p>note</text:p></office:annotation></table:table-cell>)"
      R"(<table:table-cell office:value-type="float" office:value="7"/><table:table-cell office:value-type="date" office:date-value="2024-01-02"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2"/><table:table-cell table:number-columns-repeated="2" office:value-type="boolean" office:boolean-value="true"/></table:table-row>)"
      R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="time" office:time-value="PT01H02M03S"/>)"
      R"(<table:table-cell office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell><table:table-cell table:number-columns-repeated="1000"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table>)");
  EXPECT_EQ(records(book, "T", excel::reader::Format::Ods),
            "Object({\"a  b\\ncd\": Null, \"column_1\": Bool(true), \"column_2\": Bool(true)})\n"
            "Object({\"a  b\\ncd\": Null, \"column_1\": Bool(true), \"column_2\": Bool(true)})\n"
            "Object({\"a  b\\ncd\": Null, \"column_1\": String(\"PT01H02M03S\"), \"column_2\": Null})\n");
  EXPECT_EQ(records(book, "Nope", excel::reader::Format::Ods),
            "error: Sheet with the name `Nope` not found, available sheets: Other, T");
}

}  // namespace
}  // namespace tbx::excel_reader_test

namespace tbx::excel_reader_test {
namespace {

// The used range of a grid, row by row, as debug texts (an empty position as Null).
std::string dump(const excel::workbook::Grid& g) {
  std::string out;
  std::size_t cursor = 0;
  for (std::size_t r = 0; r < g.height(); ++r) {
    std::size_t first = 0, last = 0;
    g.row_cells(r, cursor, first, last);
    std::vector<Value> row(g.width());
    for (std::size_t i = first; i < last; ++i) g.value(g.cell(i), row[g.column(g.cell(i))]);
    for (const Value& v : row) out += reader::debug(v) + " ";
    out += "\n";
  }
  return out;
}

// Cells are kept as they come while rows and columns come in order, and sorted once the sheet
// is complete when they do not: the same cells in another order give the same grid, the later of
// two cells at one position being the one kept.
TEST(ExcelReader, CellsOutOfOrderGiveTheSameGrid) {
  struct Placed {
    std::uint32_t row, col;
    Value value;
  };
  const std::string long_text = "a text longer than a value holds inline";
  const std::vector<Placed> cells = {
      {3, 2, Value::string("h")}, {3, 5, Value::string(long_text)}, {4, 2, Value::float64(1.5)},
      {4, 3, Value::boolean(true)}, {6, 5, Value::float64(-0.25)}, {6, 7, Value::null()},
  };
  // In order; reversed; in order but with earlier cells at the same positions first; rows in
  // order but a column left of an earlier one.
  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5}, {0, 1, 3, 2, 4, 5}};
  std::string want;
  for (std::size_t k = 0; k < orders.size(); ++k) {
    SCOPED_TRACE(k);
    excel::workbook::Grid g;
    if (k == 2) {
      ASSERT_TRUE(g.add(4, 3, g.make(false, Value::string("replaced"))));
      ASSERT_TRUE(g.add(3, 5, g.make(false, Value::float64(7))));
    }
    for (std::size_t i : orders[k]) ASSERT_TRUE(g.add(cells[i].row, cells[i].col, g.make(i == 0, cells[i].value)));
    ASSERT_TRUE(g.finish("").has_value());
    EXPECT_EQ(g.came_in_order(), k == 0);
    EXPECT_EQ(g.width(), 6u);
    EXPECT_EQ(g.height(), 4u);
    EXPECT_TRUE(g.header_is_text(0));
    EXPECT_FALSE(g.header_is_text(3));
    if (k == 0) want = dump(g);
    EXPECT_EQ(dump(g), want);
  }
  EXPECT_EQ(want,
            "String(\"h\") Null Null String(\"" + long_text + "\") Null Null \n"
            "Float(1.5) Bool(true) Null Null Null Null \n"
            "Null Null Null Null Null Null \n"
            "Null Null Null Float(-0.25) Null Null \n");
}

// The same through the xlsx reader: a sheet whose rows come backwards, and a cell given twice.
TEST(ExcelReader, XlsxRowsOutOfOrder) {
  const std::string in_order =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c></row>)"
      R"(<row r="2"><c r="A2"><v>1.5</v></c><c r="B2" t="s"><v>0</v></c></row>)"
      R"(<row r="4"><c r="B4" t="b"><v>1</v></c><c r="C4"><v>-0.001</v></c></row>)";
  const std::string shuffled =
      R"(<row r="4"><c r="C4"><v>-0.001</v></c><c r="B4"><v>9</v></c></row>)"
      R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c r="A2"><v>1.5</v></c></row>)"
      R"(<row r="1"><c r="C1" t="inlineStr"><is><t>c</t></is></c><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>)"
      R"(<row r="4"><c r="B4" t="b"><v>1</v></c></row>)";
  const std::string want =
      "Object({\"a\": Float(1.5), \"column_1\": String(\"a text longer than a value holds inline\"), \"c\": Null})\n"
      "Object({\"a\": Null, \"column_1\": Null, \"c\": Null})\n"
      "Object({\"a\": Null, \"column_1\": Bool(true), \"c\": Float(-0.001)})\n";
  EXPECT_EQ(records(xlsx({{"S", in_order}}, {"<t>a text longer than a value holds inline</t>"}), "S"), want);
  EXPECT_EQ(records(xlsx({{"S", shuffled}}, {"<t>a text longer than a value holds inline</t>"}), "S"), want);
}

}  // namespace
}  // namespace tbx::excel_reader_test
