#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "csv/as_read.hpp"
#include "csv/options.hpp"
#include "csv/reader.hpp"
#include "csv/writer.hpp"
#include "erlang/erlang.hpp"
#include "io/mapped_file.hpp"
#include "io/transcoding_reader.hpp"
#include "reader/open.hpp"
#include "../support/temp_dir.hpp"
#include "../support/vector_reader.hpp"

using namespace tbx::reader;
using tbx::support::FixedSchemaReader;
using tbx::support::record;
using tbx::support::TempDir;
using tbx::support::VectorReader;

namespace {

DataType schema_of(std::initializer_list<std::pair<const char*, DataType>> fields) {
  std::vector<Field> fs;
  for (const auto& [name, t] : fields) fs.emplace_back(name, t, true);
  return DataType::object(std::move(fs));
}

// Runs the writer into a file and gives its bytes, or "error: " and the message followed by
// " | " and what was written.
std::string write_csv(ValueReaderPtr reader, std::uint8_t delimiter = ',') {
  TempDir dir;
  std::string path = dir.file("out.csv");
  auto out = tbx::io::BufferedOutput::create(path);
  EXPECT_TRUE(out);
  auto r = tbx::csv::writer::write(std::move(*out), std::move(reader), delimiter);
  std::string bytes = tbx::support::read_file(path);
  return r ? bytes : "error: " + r.error().display() + " | " + bytes;
}

ValueReaderPtr fixed(DataType schema, std::vector<Value> records) {
  return std::make_unique<FixedSchemaReader>(std::move(schema), std::move(records));
}

}  // namespace

TEST(CsvWriter, Quoting) {
  DataType s = schema_of({{"v", DataType::string()}, {"w", DataType::string()}});
  auto row = [](const char* v) { return record({{"v", Value::string(v)}, {"w", Value::string("x")}}); };
  struct Case {
    const char* value;
    std::uint8_t delimiter;
    const char* line;
  } cases[] = {
      {"plain", ',', "plain,x\n"},
      {"a,b", ',', "\"a,b\",x\n"},
      {"1,5", ';', "1,5;x\n"},
      {"a;b", ';', "\"a;b\";x\n"},
      {"a\tb", '\t', "\"a\tb\"\tx\n"},
      {"a,b", '\t', "a,b\tx\n"},
      {"line\nbreak", ',', "\"line\nbreak\",x\n"},
      {"cr\rhere", ',', "\"cr\rhere\",x\n"},
      {"say \"hi\"", ',', "\"say \"\"hi\"\"\",x\n"},
      {"\"", ',', "\"\"\"\",x\n"},
      {"back\\slash", ',', "back\\slash,x\n"},
      {" padded ", ',', " padded ,x\n"},
      {"", ',', ",x\n"},
  };
  for (const auto& c : cases) {
    std::string header = c.delimiter == ',' ? "v,w\n" : std::string("v") + static_cast<char>(c.delimiter) + "w\n";
    EXPECT_EQ(write_csv(fixed(s, {row(c.value)}), c.delimiter), header + c.line) << c.value;
  }
}

TEST(CsvWriter, RandomTextsAcrossBufferBoundaries) {
  // Texts of every length up to past the buffer, with and without bytes that need quotes, and
  // numbers with delimiters that are or are not among their bytes: the output is the quoting
  // rule applied to each cell.
  std::mt19937 rng(3);
  const char bytes[] = {'a', 'b', ',', '"', '\n', '\r', '1', '-', '.'};
  for (char delimiter : {',', '1', '.'}) {
    DataType s = schema_of({{"t", DataType::string()}, {"i", DataType::integer()}, {"f", DataType::float64()}});
    std::vector<Value> records;
    std::string expected = std::string("t") + delimiter + "i" + delimiter + "f\n";
    auto quoted = [&](const std::string& text) {
      if (text.find_first_of(std::string{delimiter, '"', '\n', '\r'}) == std::string::npos) return text;
      std::string q = "\"";
      for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
      return q + "\"";
    };
    for (int k = 0; k < 600; ++k) {
      std::string text;
      const std::size_t len = k % 50 == 0 ? 8000 + rng() % 400 : rng() % 40;
      const bool specials = rng() % 3 == 0;
      for (std::size_t j = 0; j < len; ++j) text += bytes[rng() % (specials ? sizeof bytes : 2)];
      const auto i = static_cast<std::int64_t>(rng() % 2000) - 1000;
      const double f = static_cast<double>(rng() % 100000) / 100;
      records.push_back(record({{"t", Value::string(text)}, {"i", Value::integer(i)}, {"f", Value::float64(f)}}));
      char fbuf[64];
      std::snprintf(fbuf, sizeof fbuf, "%.15g", f);
      expected += (text.empty() ? "" : quoted(text)) + delimiter + quoted(std::to_string(i)) + delimiter + quoted(fbuf) + "\n";
    }
    EXPECT_EQ(write_csv(fixed(s, std::move(records)), static_cast<std::uint8_t>(delimiter)), expected) << delimiter;
  }
}

TEST(CsvWriter, OneQuotingByteAtEveryPositionOfShortTexts) {
  // The check for bytes that need quotes looks at a text in pieces that depend on its length:
  // each such byte alone, at each position of texts of each length up to past two pieces.
  for (char delimiter : {',', '\t'}) {
    DataType s = schema_of({{"t", DataType::string()}, {"u", DataType::string()}});
    std::vector<Value> records;
    std::string expected = std::string("t") + delimiter + "u\n";
    for (std::size_t len = 1; len <= 40; ++len)
      for (std::size_t pos = 0; pos < len; ++pos)
        for (char special : {delimiter, '"', '\n', '\r'}) {
          std::string text(len, 'a');
          text[pos] = special;
          records.push_back(record({{"t", Value::string(text)}, {"u", Value::string(text)}}));
          std::string body = text;
          if (special == '"') body.insert(pos, 1, '"');
          expected += "\"" + body + "\"" + delimiter + "\"" + body + "\"\n";
        }
    EXPECT_EQ(write_csv(fixed(s, std::move(records)), static_cast<std::uint8_t>(delimiter)), expected) << int{delimiter};
  }
}

TEST(CsvWriter, EmptyFieldsAndNoBlankLines) {
  DataType one = schema_of({{"a", DataType::integer()}});
  EXPECT_EQ(write_csv(fixed(one, {record({{"a", Value()}}), record({{"a", Value::integer(1)}})})), "a\n\"\"\n1\n");
  DataType two = schema_of({{"a", DataType::string()}, {"b", DataType::string()}});
  EXPECT_EQ(write_csv(fixed(two, {record({})})), "a,b\n,\n");
  DataType three = schema_of({{"a", DataType::string()}, {"b", DataType::string()}, {"c", DataType::string()}});
  EXPECT_EQ(write_csv(fixed(three, {record({{"a", Value::string("a")}, {"c", Value::string("b")}})})), "a,b,c\na,,b\n");
  // No fields at all: the header and every record are "".
  EXPECT_EQ(write_csv(fixed(DataType::object({}), {record({{"x", Value::integer(1)}})})), "\"\"\n\"\"\n");
  // A header name that is empty in a one-column schema.
  EXPECT_EQ(write_csv(fixed(schema_of({{"", DataType::integer()}}), {})), "\"\"\n");
}

TEST(CsvWriter, HeaderOnlyAndHeaderQuoting) {
  EXPECT_EQ(write_csv(fixed(schema_of({{"a", DataType::integer()}, {"b,c", DataType::integer()}}), {})), "a,\"b,c\"\n");
  EXPECT_EQ(write_csv(fixed(schema_of({{"say \"x\"", DataType::integer()}}), {})), "\"say \"\"x\"\"\"\n");
}

TEST(CsvWriter, TextFormsOfValues) {
  DataType s = schema_of({{"f", DataType::float64()},
                          {"d", DataType::decimal(10, 2)},
                          {"b", DataType::binary()},
                          {"t", DataType::boolean()},
                          {"l", DataType::array(DataType::integer())},
                          {"o", DataType::object({})}});
  Object o;
  o.insert("k", Value::string("v"));
  auto r = record({{"f", Value::float64(2.0)},
                   {"d", Value::decimal(tbx::BigInt(-150), 10, 2)},
                   {"b", Value::binary(std::string_view("\xff\x00", 2))},
                   {"t", Value::boolean(true)},
                   {"l", tbx::support::array({Value::integer(1), Value::integer(2)})},
                   {"o", Value::object(o)}});
  EXPECT_EQ(write_csv(fixed(s, {r})), "f,d,b,t,l,o\n2,-1.50,/wA=,true,\"[1,2]\",\"{\"\"k\"\":\"\"v\"\"}\"\n");
  EXPECT_EQ(write_csv(fixed(s, {r}), ';'), "f;d;b;t;l;o\n2;-1.50;/wA=;true;[1,2];\"{\"\"k\"\":\"\"v\"\"}\"\n");
}

TEST(CsvWriter, InferredSchemaAndCoercion) {
  auto reader = std::make_unique<VectorReader>(std::vector<Value>{
      record({{"a", Value::integer(1)}, {"b", Value::boolean(true)}}),
      record({{"b", Value::integer(2)}, {"a", Value::float64(2.5)}}),
  });
  EXPECT_EQ(write_csv(std::move(reader)), "a,b\n1,1\n2.5,2\n");
}

TEST(CsvWriter, Failures) {
  // into_rows fails: nothing is written.
  EXPECT_EQ(write_csv(std::make_unique<VectorReader>(std::vector<Value>{Value::integer(1)})),
            "error: Expected an object | ");
  // A row error ends the write; what came before stays.
  EXPECT_EQ(write_csv(fixed(schema_of({{"a", DataType::integer()}}), {record({{"a", Value::integer(1)}}), Value::integer(2)})),
            "error: Expected object | a\n1\n");
  EXPECT_EQ(write_csv(std::make_unique<FixedSchemaReader>(schema_of({{"a", DataType::integer()}}),
                                                          std::vector<Value>{record({{"a", Value::integer(1)}}), Value()}, 1)),
            "error: reader failed | a\n1\n");
  // A value that cannot be coerced.
  EXPECT_EQ(write_csv(fixed(schema_of({{"a", DataType::float64()}}), {record({{"a", Value::boolean(true)}})})),
            "error: not yet implemented: coerce Bool(true) to Float | a\n");
}

TEST(CsvWriter, WriteFailures) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  // Small output: the failure comes at the final flush (IoError).
  auto small = tbx::csv::writer::write(tbx::io::BufferedOutput(fd), fixed(schema_of({{"a", DataType::integer()}}), {}), ',');
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind(), tbx::error::ErrorKind::IoError);
  EXPECT_EQ(small.error().display(), "No space left on device (os error 28)");
  // Larger output: a write while rows are written fails (CsvError with the I/O text).
  std::vector<Value> rows(5000, record({{"a", Value::string("0123456789")}}));
  fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  auto large = tbx::csv::writer::write(tbx::io::BufferedOutput(fd), fixed(schema_of({{"a", DataType::string()}}), rows), ',');
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind(), tbx::error::ErrorKind::CsvError);
  EXPECT_EQ(large.error().display(), "No space left on device (os error 28)");
}

namespace {

using tbx::csv::writer::CellCopy;

// A CSV text read and written again, through one of the writer's two ways with the reader's
// records; as write_csv gives it.
std::string rewrite_csv(const std::string& input, CellCopy cells, tbx::csv::reader::Options options,
                        std::uint8_t delimiter) {
  TempDir dir;
  const std::string in = dir.file("in.csv");
  const std::string path = dir.file("out.csv");
  tbx::support::write_file(in, input);
  auto reader = tbx::reader::new_reader_from_file(in, tbx::erlang::ReaderOptions(options));
  if (!reader) return "open error: " + reader.error().display();
  auto out = tbx::io::BufferedOutput::create(path);
  EXPECT_TRUE(out);
  auto r = tbx::csv::writer::write(std::move(*out), std::move(*reader), delimiter, cells);
  std::string bytes = tbx::support::read_file(path);
  return r ? bytes : "error: " + r.error().display() + " | " + bytes;
}

void expect_same_both_ways(const std::string& input, tbx::csv::reader::Options options, std::uint8_t delimiter) {
  const std::string built = rewrite_csv(input, CellCopy::Never, options, delimiter);
  EXPECT_EQ(rewrite_csv(input, CellCopy::WhenPossible, options, delimiter), built)
      << "input:\n" << input << "\ndelimiter " << static_cast<int>(options.delimiter) << " -> "
      << static_cast<int>(delimiter);
}

}  // namespace

// Cells copied as read wherever their value prints as the same text: every shape of number
// near that line, white space to trim, quotes, short and long records, and records the reader
// cannot give, against values built for every cell.
TEST(CsvWriterFromCsv, CopiedCellsAsBuiltValues) {
  tbx::csv::reader::Options us;
  tbx::csv::reader::Options european;
  european.number_format = tbx::csv::reader::NumberFormat::European;
  european.delimiter = ';';
  tbx::csv::reader::Options headless;
  headless.has_headers = false;
  tbx::csv::reader::Options tabs;
  tabs.delimiter = '\t';
  struct Case {
    const char* input;
    tbx::csv::reader::Options options;
    std::uint8_t delimiter;
  } cases[] = {
      {"i,f\n0,0\n-0,-0.0\n+5,+1.5\n007,00.5\n-12,.5\n123456789012345678,5.\n1234567890123456789,1e3\n", us, ','},
      {"f\n1.50\n0.5\n-0.25\n10\n100.0\n123456789012345\n1234567890123456\n0.000000000000001\n0.10\n", us, ','},
      {"f\n3.14\n2\n0.1234567890123\n0.12345678901234567\n-1\n-0\n-0.0001\n99999999999999.9\n", us, ','},
      {"a,b,c\n 1 , x ,2.5\n1,\" x\",2.5\n\t3\t,y,\f4.25\r\n", us, ','},
      {"a,b\n1,\"he said \"\"hi\"\"\"\n2,\"a,b\"\n3,ab\"c\n4,\"line\nbreak\"\n", us, ','},
      {"a,b,c\n1,2\n1,2,3,4\n5\n\n\n6,7,8\n", us, ','},
      {"a\n\n1\n\"\"\n2\n", us, ','},
      {"a\nx\n\"\"\n \ny\n", us, ','},
      {"a,b\n1,2\n3,4\n", us, ';'},
      {"a;b\n1,5;x,y\n2;z\n", european, ';'},
      {"a;b\n1.234;2,5\n5;3\n", european, ','},
      {"a,b\ntrue,[1]\nfalse,{\"k\":1}\n", us, ','},
      {"a,b\nTRUE,x\nfalse,y\nFALSE,z\n", us, ','},
      {"a,b,c\n\"[1, 2]\",x,\"p,q\"\n\"[3,4]\",y,\"r,s\"\n\"{\"\"k\"\": 1}\",z,\"t,u\"\n", us, ','},
      {"a,b,c\n\"[1, 2]\",x,\"p,q\"\n\"[3,4]\",y,\"r,s\"\n", us, ','},
      {"a,b\n x ,\"p,q\"\n\" x,y\",\"p,q\"\n\"x,y \",\"p\"\"q\"\n", us, ','},
      {"a;b\n1.234,5;x\n2,5;y\n", european, ';'},
      {"a,b\nNaN,inf\n1.5,-inf\n", us, ','},
      {"1,2.5,x\n3,4.5,y\n", headless, ','},
      {"a,a,b\n1,2,3\n4,5,6\n", us, ','},
      {"a\tb\n1\t2.5\n", tabs, '\t'},
  };
  for (const Case& c : cases) expect_same_both_ways(c.input, c.options, c.delimiter);
  // Enough records that lines written as read fall across the output buffer's end.
  std::string many = "id,price,note\n";
  for (int r = 0; r < 3000; ++r) {
    many += std::to_string(r) + (r % 3 == 0 ? ",1.50," : ",2.25,");
    many += r % 2 == 0 ? "\"said \"\"hi\"\", twice\"\n" : "plain text\n";
  }
  expect_same_both_ways(many, us, ',');
  // Decoded input: the records are slices of the decoder's text, not of the file.
  std::string utf16 = "\xff\xfe";
  for (char c : std::string("a,b\n1,x\n2.50,y\n-0,\"q,r\"\n")) utf16 += std::string{c, '\0'};
  expect_same_both_ways(utf16, us, ',');

  // Random tables of number-like and text cells.
  const char* tokens[] = {"0",   "1",    "-1",  "42",    "007",   "+3",   "-0",  "1.5",   "1.50", "0.5",
                          ".5",  "5.",   "-0.0", "1e5",  "12345678901234567", "3.14159", "x",   "",
                          " 7 ", "\"q\"", "\"a,b\"", "\"\"\"\"", "a\"b", "true", "NaN", "1,5", "9.0",
                          "123456789012345", "0.000001", "-99.99"};
  std::mt19937 rng(11);
  for (int round = 0; round < 150; ++round) {
    const std::size_t columns = 1 + rng() % 4;
    std::string text;
    for (std::size_t c = 0; c < columns; ++c) text += (c ? "," : "") + std::string("c") + std::to_string(c);
    text += '\n';
    // Each column draws from a few tokens, so that many columns get a number type.
    std::vector<std::vector<const char*>> pools(columns);
    for (auto& pool : pools)
      for (int k = 0; k < 3; ++k) pool.push_back(tokens[rng() % std::size(tokens)]);
    const std::size_t rows = rng() % 12;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t width = rng() % 8 == 0 ? rng() % (columns + 2) : columns;
      for (std::size_t c = 0; c < width; ++c) {
        if (c) text += ',';
        text += pools[c % columns][rng() % 3];
      }
      text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    expect_same_both_ways(text, us, rng() % 4 == 0 ? ';' : ',');
  }
}

namespace {

// The CSV reader over a file of `input`, opened directly so that the bound on the records kept
// for passing the others through can be set.
std::unique_ptr<tbx::csv::reader::Reader> open_csv(const TempDir& dir, const std::string& input,
                                                   tbx::csv::reader::Options options = {},
                                                   std::size_t max_others = tbx::csv::AsReadRecords::kMaxOthers,
                                                   std::size_t window = tbx::io::ByteCursor::kWindow) {
  const std::string in = dir.file("in.csv");
  tbx::support::write_file(in, input);
  auto file = tbx::io::MappedFile::open(in, tbx::io::MappedFile::Handle::Keep);
  EXPECT_TRUE(file);
  tbx::io::TextInput text = tbx::io::prepare_text_input(std::move(*file), std::nullopt);
  text.window = window;
  auto reader = tbx::csv::reader::Reader::open(std::move(text), options, tbx::csv::CsvLines::Noted, max_others);
  EXPECT_TRUE(reader) << reader.error().display();
  return reader ? std::move(*reader) : nullptr;
}

std::string write_from(const TempDir& dir, std::unique_ptr<tbx::csv::reader::Reader> reader, CellCopy cells) {
  const std::string path = dir.file("out.csv");
  auto out = tbx::io::BufferedOutput::create(path);
  EXPECT_TRUE(out);
  auto r = tbx::csv::writer::write(std::move(*out), std::move(reader), ',', cells);
  std::string bytes = tbx::support::read_file(path);
  return r ? bytes : "error: " + r.error().display() + " | " + bytes;
}

// Empty when the two texts are the same, else where they first differ and a little of each
// from there (large outputs, whose whole difference would be too long to print).
std::string first_difference(std::string_view got, std::string_view want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "";
  const auto at = static_cast<std::size_t>(g - got.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ": got \"" + std::string(got.substr(from, 80)) + "\", want \"" +
         std::string(want.substr(from, 80)) + "\"";
}

// Where the records that are not their own output lines start, as the reader tells it.
std::vector<std::uint64_t> others_of(const tbx::csv::reader::Reader& reader) {
  std::vector<std::uint64_t> offsets;
  tbx::csv::RisingOffsets::Cursor c(reader.lines_as_read()->others);
  for (std::uint64_t at; c.next(at);) offsets.push_back(at);
  return offsets;
}

// Where zeros after a Float's point stand, with their length and column.
std::vector<std::array<std::uint64_t, 3>> cuts_of(const tbx::csv::reader::Reader& reader) {
  std::vector<std::array<std::uint64_t, 3>> cuts;
  tbx::csv::RisingOffsets::Cursor c(reader.lines_as_read()->cuts);
  tbx::csv::Varints::Cursor sizes(reader.lines_as_read()->cut_sizes);
  for (std::uint64_t at, size, column; c.next(at) && sizes.next(size) && sizes.next(column);)
    cuts.push_back({at, size, column});
  return cuts;
}

}  // namespace

// The quote counting and finding of the records as read, against the plain count, for texts
// of every length around the 16-byte steps and the sums every 255 of them.
TEST(AsRead, QuotesCountedAndFound) {
  std::mt19937 rng(29);
  for (std::size_t size = 0; size < 4200; size += size < 70 ? 1 : 97) {
    for (int density : {0, 1, 8, 100}) {
      std::string text(size, 'a');
      for (char& c : text)
        if (static_cast<int>(rng() % 100) < density) c = '"';
      const auto want = static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
      ASSERT_EQ(tbx::csv::quotes_in(text), want) << size << " " << density;
      ASSERT_EQ(tbx::csv::has_quote(text), want != 0) << size << " " << density;
    }
  }
}

TEST(RisingOffsets, GiveBackWhatWasPut) {
  tbx::csv::RisingOffsets list;
  std::vector<std::uint64_t> put;
  std::mt19937_64 rng(3);
  std::uint64_t at = 0;
  // Deltas of every varint length, enough of them to fill several blocks.
  for (int k = 0; k < 60'000; ++k) {
    const int bits = static_cast<int>(rng() % 40);
    at += k == 0 ? 0 : rng() & ((std::uint64_t{1} << bits) - 1);
    put.push_back(at);
    list.push(at);
  }
  EXPECT_EQ(list.size(), put.size());
  tbx::csv::RisingOffsets::Cursor c(list);
  std::vector<std::uint64_t> got;
  for (std::uint64_t v; c.next(v);) got.push_back(v);
  EXPECT_EQ(got, put);
}

// Which records the schema pass finds to be, as they stand, their own output lines: those
// listed are written record by record, the input between them passed through.
TEST(CsvWriterFromCsv, RecordsAsReadFoundInTheSchemaPass) {
  tbx::csv::reader::Options us;
  tbx::csv::reader::Options european;
  european.number_format = tbx::csv::reader::NumberFormat::European;
  european.delimiter = ';';
  struct Case {
    std::string input;
    tbx::csv::reader::Options options;
    bool known;                          // lines_as_read given
    std::vector<std::uint64_t> others;  // where the records not as read start
    std::vector<std::array<std::uint64_t, 3>> cuts = {};  // zeros after a Float's point
  } cases[] = {
      {"a,b,c\n1,x,2.5\n-2,\"y,z\",3.25\n", us, true, {}},
      {"a,b,c\n1,x,2.5\n-2,\"y,z\",3.25", us, true, {14}},  // no line feed at the end
      // Numbers printed otherwise, for a type the column may still turn out to have.
      {"a,b\n1,x\n007,y\n3,z\n0,w\n", us, true, {8, 18}},
      // Zeros after a Float's point: the records are as read but for them, which are left out
      // where the column stays a Float column.
      {"f\n1.5\n2.50\n3\n", us, true, {}, {{9, 1, 0}}},
      {"a,f\nx,5.000\ny,-0.50\n", us, true, {}, {{7, 4, 1}, {18, 1, 1}}},
      {"f\n2.50\nx\n", us, true, {}, {{5, 1, 0}}},
      {"f\n0.0\n1.250\n", us, true, {2}, {{10, 1, 0}}},
      // Blank lines before a record go with it; after the last one they are dropped.
      {"a,b\n1,x\n\n\n2,y\n\n", us, true, {8}},
      // CR LF line ends, a header's too: the LF is a blank line before the next record.
      {"a,b\r\n1,x\r\n2,y\n", us, true, {4, 9}},
      // A quote inside an unquoted cell and quotes that are not needed; a doubled quote is as
      // the writer writes it.
      {"a,b\n1,a\"b\n2,\"xy\"\n3,\"p\"\"q\"\n", us, true, {4, 10}},
      // White space to trim, or only white space.
      {"a,b\n1, x\n2,  \n3,x\n", us, true, {4, 9}},
      // One column: an empty cell is written as "".
      {"a\nx\ny\n", us, true, {}},
      {"a\nx\n\ny\n", us, true, {4}},
      {"a,b\nx,\n,y\n", us, true, {}},
      {"a\n\"\"\ny\n", us, true, {2}},
      // More or fewer cells than columns.
      {"a,b\n1,2,3\n4\n5,6\n", us, true, {4, 10}},
      // A byte-order mark before the header.
      {"\xEF\xBB\xBF" "a,b\n1,x\n", us, true, {}},
      // A column whose values are converted: not known.
      {"a,b\ntrue,x\nfalse,y\n", us, false, {}},
      // European numbers: a Float column's values are converted; "1,5" makes an Int column
      // whose cell is not its value's text.
      {"a;b\n1.5;x\n", european, false, {}},
      {"a;b\n1,5;x\n7;y\n", european, true, {4}},
      // Decoded text: not known.
      {"a,b\n1,caf\xE9\n", us, false, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto reader = open_csv(dir, c.input, c.options);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lines_as_read() != nullptr, c.known) << c.input;
    if (c.known) {
      EXPECT_EQ(others_of(*reader), c.others) << c.input;
      EXPECT_EQ(cuts_of(*reader), c.cuts) << c.input;
    }
    expect_same_both_ways(c.input, c.options, c.options.delimiter);
  }
}

// Large tables, mostly of records written as read, crossing the reader's windows (of several
// sizes: what is passed through is written from them), with a few of every kind of record that
// is not, UTF-8 letters cut by the ends of pieces among them; and the list of those bounded, so
// that the records after its last are looked at one by one.
TEST(CsvWriterFromCsv, RecordsPassedThroughAsBuiltValues) {
  std::mt19937 rng(17);
  const char* plain[] = {"0",  "12", "-7", "3.25", "1.5", "2.50", "10.000", "x", "hello world", "\"a,b\"",
                         "\"say \"\"hi\"\"\"", "", "caf\xC3\xA9", "\"na\xC3\xAFve, \xE2\x82\xAC\""};
  const char* odd[] = {"007", "0.0", " x", "\"q\"", "a\"b", "1e3", "  ", "12345678901234567", "\"\""};
  const std::size_t windows[] = {7, 100, 8191, 8193, 65'536, tbx::io::ByteCursor::kWindow};
  for (int round = 0; round < 6; ++round) {
    const std::size_t window = windows[round];
    std::string text = "c0,c1,c2,c3\n";
    const std::size_t columns = 4;
    // Each column keeps to a few shapes so that it gets a type of its own.
    std::vector<std::vector<const char*>> pools(columns);
    for (auto& pool : pools)
      for (int k = 0; k < 3; ++k) pool.push_back(plain[rng() % std::size(plain)]);
    while (text.size() < 400'000) {
      const int kind = static_cast<int>(rng() % 200);
      if (kind == 0) text += "\n";  // a blank line
      const std::size_t width = kind == 1 ? rng() % (columns + 2) : columns;
      for (std::size_t c = 0; c < width; ++c) {
        if (c) text += ',';
        text += kind == 2 && c == 1 ? odd[rng() % std::size(odd)] : pools[c % columns][rng() % 3];
      }
      text += kind == 3 ? "\r\n" : "\n";
    }
    if (round % 2 == 1) text.pop_back();  // no line feed at the end
    for (const std::size_t bound : {std::size_t{1} << 21, std::size_t{1}, std::size_t{40}}) {
      TempDir dir;
      auto copied = open_csv(dir, text, {}, bound, window);
      auto built = open_csv(dir, text);
      ASSERT_NE(copied, nullptr);
      ASSERT_NE(built, nullptr);
      const bool known = copied->lines_as_read() != nullptr;
      EXPECT_TRUE(known);  // no column of a type converted otherwise
      const std::string expected = write_from(dir, std::move(built), CellCopy::Never);
      EXPECT_EQ(first_difference(write_from(dir, std::move(copied), CellCopy::WhenPossible), expected), "")
          << "round " << round << " window " << window << " bound " << bound;
    }
  }
}

// Text of letters of two and three bytes throughout, so that most pieces of input end inside
// one and the next is decoded into a copy of the decoder's: what is passed through from those
// copies is written before the next one is made.
TEST(CsvWriterFromCsv, LettersCutByPiecesPassedThroughAsBuiltValues) {
  std::mt19937 rng(29);
  std::string text = "n,word\n";
  for (int i = 0; text.size() < 700'000; ++i) {
    text += std::to_string(i) + ",";
    for (std::size_t k = rng() % 40; k-- > 0;) text += rng() % 3 == 0 ? "\xE2\x82\xAC" : "\xC3\xA9";
    text += "\n";
  }
  TempDir dir;
  auto copied = open_csv(dir, text);
  auto built = open_csv(dir, text);
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(built, nullptr);
  ASSERT_NE(copied->lines_as_read(), nullptr);
  const std::string expected = write_from(dir, std::move(built), CellCopy::Never);
  EXPECT_EQ(first_difference(write_from(dir, std::move(copied), CellCopy::WhenPossible), expected), "");
}

// An input that has changed length since the schema pass is read record by record again, with
// the same output and error as when every value is built.
TEST(CsvWriterFromCsv, AnInputCutShorterBeforeWritingAsBuiltValues) {
  std::string text = "id,name\n";
  for (int i = 0; i < 20'000; ++i) text += std::to_string(i + 1) + ",row " + std::to_string(i) + "\n";
  std::string outputs[2];
  for (const CellCopy cells : {CellCopy::WhenPossible, CellCopy::Never}) {
    TempDir dir;
    auto reader = open_csv(dir, text);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->lines_as_read(), nullptr);
    ASSERT_EQ(::truncate(dir.file("in.csv").c_str(), 100'000), 0);
    outputs[cells == CellCopy::Never] = write_from(dir, std::move(reader), cells);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_TRUE(outputs[0].starts_with("error: The input file became shorter while it was read")) << outputs[0].substr(0, 80);
}
