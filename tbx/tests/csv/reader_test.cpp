#include "csv/reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "reader/coerce.hpp"
#include "reader/infer.hpp"
#include "reader/open.hpp"

namespace tbx::csv::reader {
namespace {

using tbx::reader::debug;
using tbx::reader::Value;

std::string fixture(const char* name) { return std::string(TBX_TESTDATA_DIR) + "/csv/" + name; }

std::string temp_file(const std::string& bytes) {
  // The process id keeps concurrent runs of the suite (several build trees) apart.
  std::string path = testing::TempDir() + "csv_reader_" + std::to_string(::getpid()) + "_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

struct Read {
  std::string schema;             // debug form of the inferred type
  std::vector<std::string> rows;  // debug form of each record
};

Result<Read> read(const std::string& path, Options options = {}) {
  TBX_TRY(auto reader, tbx::reader::new_reader_from_file(path, erlang::ReaderOptions(options)));
  TBX_TRY(auto schema, reader->infer_schema());
  Read out{tbx::reader::debug(schema), {}};
  Value v;
  for (;;) {
    TBX_TRY(bool more, reader->next(v));
    if (!more) break;
    out.rows.push_back(debug(v));
  }
  return out;
}

std::string random_digits(std::mt19937& rng, std::size_t n) {
  std::string d;
  for (std::size_t k = 0; k < n; ++k) d += static_cast<char>('0' + rng() % 10);
  return d;
}

std::string field(const char* name, const char* type, bool nullable) {
  return std::string("Field { name: \"") + name + "\", data_type: " + type +
         ", is_nullable: " + (nullable ? "true" : "false") + ", meta: None }";
}

TEST(CsvReader, HeaderNames) {
  auto dup = read(fixture("duplicate_headers.csv"));
  ASSERT_TRUE(dup) << dup.error().display();
  EXPECT_EQ(dup->rows, (std::vector<std::string>{
                           R"(Object({"id": Int(1), "name": String("a"), "id_2": Int(2), "id_3": Int(3)}))"}));

  auto clean = read(fixture("header_cleaning.csv"));
  ASSERT_TRUE(clean) << clean.error().display();
  EXPECT_EQ(clean->schema, "Object([" + field("Total ()", "Int", false) + ", " +
                               field("na\xC3\xAFve", "Int", false) + ", " + field("", "Int", false) +
                               ", " + field("_2", "Int", false) + ", " +
                               field("ab\xE2\x91\xA0\xE2\x85\xA0", "Int", false) + "])");
}

TEST(CsvReader, WithoutHeadersTheFirstLineIsData) {
  Options o;
  o.has_headers = false;
  auto r = read(temp_file("1,2\n3,4\n"), o);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rows, (std::vector<std::string>{R"(Object({"column_1": Int(1), "column_2": Int(2)}))",
                                               R"(Object({"column_1": Int(3), "column_2": Int(4)}))"}));
}

TEST(CsvReader, InferenceOverAllRecords) {
  struct Case {
    std::string text;
    std::string schema;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a,b\n", "Object([" + field("a", "Null", false) + ", " + field("b", "Null", false) + "])", {}},
      {"n\n1\n\n\n3\n\"\"\n",
       "Object([" + field("n", "Int", true) + "])",
       {R"(Object({"n": Int(1)}))", R"(Object({"n": Int(3)}))", R"(Object({"n": Null}))"}},
      {"x,y\n1,true\n2.5,false\n",
       "Object([" + field("x", "Float", false) + ", " + field("y", "Bool", false) + "])",
       {R"(Object({"x": Float(1.0), "y": Bool(true)}))", R"(Object({"x": Float(2.5), "y": Bool(false)}))"}},
      // Whole numbers after decimals keep the column Float; a text after them makes it String.
      {"x,y\n2.5,1\n3,2.0\n-4,x\n",
       "Object([" + field("x", "Float", false) + ", " + field("y", "String", false) + "])",
       {R"(Object({"x": Float(2.5), "y": String("1")}))", R"(Object({"x": Float(3.0), "y": String("2.0")}))",
        R"(Object({"x": Float(-4.0), "y": String("x")}))"}},
      // Extra cells take no part; missing cells leave their columns out of the record.
      {"a,b\n1,2,zzz\n3\n",
       "Object([" + field("a", "Int", false) + ", " + field("b", "Int", false) + "])",
       {R"(Object({"a": Int(1), "b": Int(2)}))", R"(Object({"a": Int(3)}))"}},
      // Quoted cells are trimmed too; they may hold delimiters, line breaks and quotes.
      {"a,b\n\" a \",\"x,\ny\"\"\"\n",
       "Object([" + field("a", "String", false) + ", " + field("b", "String", false) + "])",
       {R"(Object({"a": String("a"), "b": String("x,\ny\"")}))"}},
      {"j\n\"[1,2]\"\n", "Object([" + field("j", "Array(Int)", false) + "])",
       {R"(Object({"j": Array([Int(1), Int(2)])}))"}},
  };
  for (const auto& c : cases) {
    auto r = read(temp_file(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(r->schema, c.schema) << c.text;
    EXPECT_EQ(r->rows, c.rows) << c.text;
  }
}

TEST(CsvReader, DelimiterAndEuropeanNumbers) {
  Options tab;
  tab.delimiter = '\t';
  auto t = read(temp_file("a\tb\n1\tx y\n"), tab);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows, (std::vector<std::string>{R"(Object({"a": Int(1), "b": String("x y")}))"}));

  Options eu;
  eu.delimiter = ';';
  eu.number_format = NumberFormat::European;
  // Inference keeps the fixed separators: "1.234,5" and "2,5" are Floats there (1.2345, 25), and
  // the European conversion then reads them as 1234.5 and 2.5; "7" and "8" are Ints either way.
  auto e = read(fixture("european_numbers.csv"), eu);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->rows, (std::vector<std::string>{
                         R"(Object({"amount": Float(1234.5), "count": Int(7), "label": String("x")}))",
                         R"(Object({"amount": Float(2.5), "count": Int(8), "label": String("y")}))"}));
  // A column inferred as Int whose cell the European separators read differently fails in next.
  auto bad = read(temp_file("n\n1,000\n"), eu);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), error::ErrorKind::InputError);
}

// next() takes the common number shapes straight from the text: every cell, of every shape
// around those shortcuts, must come out as the coercion of its trimmed text gives it (or fail
// with the coercion's message), under both number formats.
// The schema pass takes shortcuts per cell (a column's kind kept next to the cells, the quick
// shapes, String columns only checked for empty cells); its schema must be the one the full
// inference and merge give, cell by cell in order, whatever the mix of cells in a column.
TEST(CsvReader, SchemaIsTheMergeOfEveryCellsInference) {
  std::mt19937 rng(3);
  auto digits = [&](std::size_t n) { return random_digits(rng, n); };
  const char* odd[] = {"true", "1e5", "abc", "-", "+3", ".5", "5.", "null", "NaN", "1.5.2", "\"[1,2]\"",
                       "9999999999999999999", "-0", "0.0000000000000000000001", "\"1,5\"", "\" 7 \""};
  constexpr std::size_t kColumns = 40;
  // Per column: how often (in 1000) a cell is of an odd shape and is blank, whether its blank
  // cells are only white space, whether its cells are Ints, Floats or both, and whether some
  // are long (past the 16-byte step, up to the 18-digit and 32-byte bounds).
  struct Shape {
    unsigned odds, blanks;
    bool spaces_only;
    unsigned kind;
    bool long_cells;
  };
  std::vector<Shape> shape(kColumns);
  for (Shape& s : shape)
    s = {std::array<unsigned, 4>{0, 2, 30, 300}[rng() % 4], rng() % 2 ? 30u : 0u, rng() % 2 == 0, static_cast<unsigned>(rng() % 3), rng() % 2 == 0};
  std::string text;
  for (std::size_t c = 0; c < kColumns; ++c) text += (c ? ",c" : "c") + std::to_string(c);
  text += "\n";
  std::vector<std::vector<std::string>> cells(kColumns);
  for (int row = 0; row < 600; ++row) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      const Shape s = shape[c];
      std::string cell;
      const unsigned roll = rng() % 1000;
      if (roll < s.odds) {
        cell = odd[rng() % std::size(odd)];
      } else if (roll < s.odds + s.blanks) {
        cell = std::array<const char*, 4>{" ", "\t", "", "  12 "}[rng() % (s.spaces_only ? 2 : 4)];
      } else {
        const bool long_cell = s.long_cells && rng() % 4 == 0;
        cell = (rng() % 4 == 0 ? "-" : "") + digits(1 + rng() % (long_cell ? 18 : 6));
        if (s.kind == 1 || (s.kind == 2 && rng() % 2)) cell += "." + digits(1 + rng() % (long_cell ? 16 : 4));
      }
      text += (c ? "," : "") + cell;
      if (cell.starts_with('"')) cell = cell.substr(1, cell.size() - 2);
      cells[c].push_back(std::move(cell));
    }
    text += "\n";
  }
  std::vector<tbx::reader::Field> expected;
  for (std::size_t c = 0; c < kColumns; ++c) {
    std::optional<tbx::reader::DataType> type;
    bool nullable = false;
    for (const std::string& raw : cells[c]) {
      const std::string_view cell = trim_ascii(raw);
      if (cell.empty()) {
        nullable = true;
        continue;
      }
      tbx::reader::DataType t = tbx::reader::infer_bytes(cell);
      if (type) {
        tbx::reader::merge_data_type(*type, std::move(t));
      } else {
        type = std::move(t);
      }
    }
    expected.emplace_back("c" + std::to_string(c), type ? *type : tbx::reader::DataType::null(), nullable);
  }
  auto reader = tbx::reader::new_reader_from_file(temp_file(text), erlang::ReaderOptions(Options{}));
  ASSERT_TRUE(reader) << reader.error().display();
  auto schema = (*reader)->infer_schema();
  ASSERT_TRUE(schema);
  EXPECT_EQ(debug(*schema), debug(tbx::reader::DataType::object(expected)));
}

TEST(CsvReader, CellsAgreeWithTheirCoercion) {
  std::mt19937 rng(7);
  auto digits = [&](std::size_t n) { return random_digits(rng, n); };
  auto pick = [&](std::initializer_list<const char*> list) { return std::string(list.begin()[rng() % list.size()]); };
  for (NumberFormat format : {NumberFormat::US, NumberFormat::European}) {
    // Grouped numbers in the format's own separators; inference reads them with the US ones.
    const bool us = format == NumberFormat::US;
    auto int_cell = [&]() -> std::string {
      switch (rng() % 6) {
        case 0: return pick({"", " ", "0", "-0", "+0", "007", "9223372036854775807", "-9223372036854775808"});
        case 1: return pick({"", "-", "+"}) + digits(1 + rng() % 18);
        case 2: return " " + digits(1 + rng() % 5) + pick({"", " ", "\t"});
        case 3: return us ? "\"" + digits(1 + rng() % 3) + "," + digits(3) + "\"" : digits(4);
        default: return pick({"", "-"}) + digits(1 + rng() % 9);
      }
    };
    auto float_cell = [&]() -> std::string {
      switch (rng() % 7) {
        case 0: return pick({"", "0", "-0.0", ".5", "5.", "-.25", "1e5", "2.5E-3", "inf", "-Infinity", "NaN", "+1.5"});
        case 1: return pick({"", "-"}) + digits(1 + rng() % 12) + "." + digits(rng() % 12);
        case 2: return digits(1 + rng() % 20) + "." + digits(1 + rng() % 20);  // beyond the exact bound too
        case 3:
          return "\"" + digits(1 + rng() % 3) + (us ? "," : ".") + digits(3) + (us ? "." : ",") + digits(2) + "\"";
        case 4: return " " + digits(1 + rng() % 4) + "." + digits(2) + " ";
        default: return pick({"", "-"}) + digits(1 + rng() % 5) + "." + digits(1 + rng() % 9);
      }
    };
    std::string text = "i,f,t\n";
    std::vector<std::array<std::string, 3>> cells;
    for (int row = 0; row < 4000; ++row) {
      std::array<std::string, 3> c{int_cell(), float_cell(), pick({"", "x", " y "}) + digits(rng() % 30)};
      text += c[0] + "," + c[1] + "," + c[2] + "\n";
      for (std::string& cell : c)
        if (cell.starts_with('"')) cell = cell.substr(1, cell.size() - 2);
      cells.push_back(std::move(c));
    }
    Options options;
    options.number_format = format;
    auto reader = tbx::reader::new_reader_from_file(temp_file(text), erlang::ReaderOptions(options));
    ASSERT_TRUE(reader) << reader.error().display();
    auto schema = (*reader)->infer_schema();
    ASSERT_TRUE(schema);
    const auto& fields = schema->fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_TRUE(fields[0].data_type.is(tbx::reader::TypeKind::Int)) << debug(*schema);
    EXPECT_TRUE(fields[1].data_type.is(tbx::reader::TypeKind::Float)) << debug(*schema);
    const tbx::reader::ParseOptions po{true, decimal_separator(format), thousands_separator(format)};
    Value v;
    for (const auto& row : cells) {
      std::string expected = "Object({";
      for (std::size_t k = 0; k < 3; ++k) {
        auto want = tbx::reader::coerce_bytes(trim_ascii(row[k]), fields[k].data_type, po);
        ASSERT_TRUE(want) << row[k];
        expected += std::string(k ? ", " : "") + "\"" + "ift"[k] + "\": " + debug(*want);
      }
      auto got = (*reader)->next(v);
      ASSERT_TRUE(got && *got) << row[0] << " | " << row[1];
      ASSERT_EQ(debug(v), expected + "})");
    }
  }
}

// next() refills the Object it was given when it holds this reader's keys in order: whatever
// the caller did to the previous row (a member renamed, a value of another kind, members added
// or taken away), every row reads as it would into a new Value.
TEST(CsvReader, ARowChangedByTheCallerIsRefilledOrRebuilt) {
  const std::string path = temp_file("i,t,f\n1,abc,1.5\n2,,\n-3," + std::string(40, 'x') + ",2.25\n4,d,0.5\n");
  auto fresh = read(path);
  ASSERT_TRUE(fresh) << fresh.error().display();
  ASSERT_EQ(fresh->rows.size(), 4u);
  using Change = void (*)(tbx::reader::Object&);
  const Change changes[] = {
      [](tbx::reader::Object&) {},
      [](tbx::reader::Object& o) { o.entries_mut()[2].key = tbx::reader::Key("f"); },  // same text, other Key
      [](tbx::reader::Object& o) { o.entries_mut()[0].key = tbx::reader::Key("renamed"); },
      [](tbx::reader::Object& o) { o.entries_mut()[1].value = Value::array({Value::string(std::string(30, 'a'))}); },
      [](tbx::reader::Object& o) { o.entries_mut()[2].value = Value::string(std::string(30, 's')); },
      [](tbx::reader::Object& o) { o.insert("extra", Value::integer(1)); },
      [](tbx::reader::Object& o) { o.entries_mut().pop_back(); },
  };
  for (std::size_t c = 0; c < std::size(changes); ++c) {
    auto reader = tbx::reader::new_reader_from_file(path, erlang::ReaderOptions(Options{}));
    ASSERT_TRUE(reader);
    Value v;
    for (const std::string& want : fresh->rows) {
      auto got = (*reader)->next(v);
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(debug(v), want) << "change " << c;
      changes[c](v.as_object());
    }
  }
}

TEST(CsvReader, EncodingsAndReset) {
  auto r = tbx::reader::new_reader_from_file(fixture("utf16le_with_bom.csv"), erlang::ReaderOptions(Options{}));
  ASSERT_TRUE(r) << r.error().display();
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> rows;
    Value v;
    while (*(*r)->next(v)) rows.push_back(debug(v));
    EXPECT_EQ(rows, (std::vector<std::string>{R"(Object({"name": String("Zoë"), "city": String("Köln")}))",
                                              R"(Object({"name": String("José"), "city": String("Málaga")}))"}));
    (*r)->reset();
  }

  auto w = read(fixture("windows1252_detected.csv"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rows.front(),
            R"(Object({"id": Int(0), "name": String("Café 0"), "city": String("Garçon Müller naïve Été")}))");

  // An explicit encoding wins over detection.
  Options latin;
  latin.encoding = Encoding{encoding::Encoding::Windows1252};
  auto l = read(temp_file("k\nna\xC3\xAFve\n"), latin);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->rows.front(), R"(Object({"k": String("naÃ¯ve")}))");
}

TEST(CsvReader, BadInputGivesValuesOrClearErrors) {
  auto inv = read(fixture("invalid_utf8.csv"));
  ASSERT_TRUE(inv) << inv.error().display();
  EXPECT_EQ(inv->rows, (std::vector<std::string>{R"(Object({"name": String("ab�c"), "v": Int(1)}))",
                                                 R"(Object({"name": String("�"), "v": Int(2)}))"}));
  for (const char* name : {"nul_and_garbage.csv", "unterminated_quote.csv"}) {
    Options utf8;
    utf8.encoding = Encoding{encoding::Encoding::Utf8};
    EXPECT_TRUE(read(fixture(name), utf8)) << name;
    EXPECT_TRUE(read(fixture(name))) << name;
  }
  auto open = read(fixture("unterminated_quote.csv"));
  EXPECT_EQ(open->rows, (std::vector<std::string>{R"(Object({"a": Int(1), "b": String("open\n2,3")}))"}));
}

// Another program cutting the input short while it is converted: the records read so far, then
// an error (reading the cut pages of a mapping would kill the process instead).
TEST(CsvReader, AnInputCutShorterAfterOpeningIsAnError) {
  std::string text = "id,name\n";
  for (int i = 0; i < 50'000; ++i) text += std::to_string(i) + ",row " + std::to_string(i) + "\n";
  const std::string path = temp_file(text);
  auto reader = tbx::reader::new_reader_from_file(path, erlang::ReaderOptions(Options{}));
  ASSERT_TRUE(reader) << reader.error().display();
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  Value v;
  std::size_t rows = 0;
  Result<bool> more = true;
  while ((more = (*reader)->next(v)) && *more) ++rows;
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().kind(), error::ErrorKind::CsvError);
  EXPECT_EQ(more.error().display(), "The input file became shorter while it was read");
  EXPECT_GT(rows, 0u);
}

TEST(CsvReader, OpeningErrors) {
  struct Case {
    std::string path;
    error::ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"/nonexistent/in.csv", error::ErrorKind::IoError, "No such file or directory (os error 2)"},
      {testing::TempDir(), error::ErrorKind::IoError, "Is a directory (os error 21)"},
      {temp_file(""), error::ErrorKind::CustomError, "No rows found"},
  };
  for (const auto& c : cases) {
    auto r = read(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), c.kind) << c.path;
    EXPECT_EQ(r.error().display(), c.text) << c.path;
  }
  auto blank = read(temp_file("\r\n\n\n"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "No rows found");
}

TEST(CsvReader, LineLengthLimit) {
  std::string line(4'999'999, 'x');
  auto ok = read(temp_file(line + "\n1\n"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->rows.size(), 1u);

  auto first = read(temp_file(line + "x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), error::ErrorKind::CustomError);
  EXPECT_EQ(first.error().display(), "Error reading CSV: Line length exceeds 5 MB");

  auto later = read(temp_file("h\n" + line + "x\n"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), error::ErrorKind::CsvError);
  EXPECT_EQ(later.error().display(), "Line length exceeds 5 MB");
}

TEST(NewReaderFromFile, FormatsWithoutAReaderGiveAnError) {
  std::string path = temp_file("x");
  // The Parquet reader is built over the mapping too; a one-byte file is refused by it.
  auto r = tbx::reader::new_reader_from_file(path, erlang::ReaderOptions(parquet::reader::Options{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::ErrorKind::ColumnarError);
  // The Arrow IPC reader is built over the mapping; a file that is not one fails cleanly.
  auto arrow = tbx::reader::new_reader_from_file(path, erlang::ReaderOptions(arrow::reader::Options{}));
  EXPECT_FALSE(arrow);
}

}  // namespace
}  // namespace tbx::csv::reader
