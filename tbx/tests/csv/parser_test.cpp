#include "csv/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/header.hpp"
#include "io/byte_cursor.hpp"

namespace tbx::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows parse(std::string_view text, char delimiter = ',') {
  auto dec = encoding::Decoder::create(encoding::Encoding::Utf8);
  Parser p(io::TranscodingReader(io::line_length_limiter::LineLengthLimiter(io::ByteCursor(text)),
                                 std::move(*dec)),
           static_cast<std::uint8_t>(delimiter));
  Rows rows;
  Record r;
  for (;;) {
    auto more = p.read_record(r);
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    std::vector<std::string> row;
    for (std::size_t i = 0; i < r.size(); ++i) row.emplace_back(r[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(Parser, RecordsAndCells) {
  struct Case {
    std::string_view text;
    Rows rows;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\r\n\r", {}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a\rb\n\nc", {{"a"}, {"b"}, {"c"}}},
      {"a,,\n,", {{"a", "", ""}, {"", ""}}},
      {"1\n1,2,3\n", {{"1"}, {"1", "2", "3"}}},                       // flexible lengths
      {"\"a,b\",\"x\ny\",\"q\"\"q\"", {{"a,b", "x\ny", "q\"q"}}},      // quotes
      {"\"\"\n\"\"\"\"", {{""}, {"\""}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},                                // text after the closing quote
      {"a\"b,c", {{"a\"b", "c"}}},                                    // a quote inside a bare cell
      {"\"open,\nstill", {{"open,\nstill"}}},                         // unterminated at the end
      {" a , b ", {{" a ", " b "}}},                                  // trimming is the reader's
      {std::string_view("a\0b,c", 5), {{std::string("a\0b", 3), "c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.rows) << c.text;
}

TEST(Parser, OtherDelimiters) {
  EXPECT_EQ(parse("a\tb\n1\t2", '\t'), (Rows{{"a", "b"}, {"1", "2"}}));
  EXPECT_EQ(parse("a;b,c", ';'), (Rows{{"a", "b,c"}}));
  // Odd delimiters still end: a quote or a line feed as the delimiter.
  EXPECT_FALSE(parse("a\"b\"c\n", '"').empty());
  EXPECT_FALSE(parse("a\nb\r", '\n').empty());
}

TEST(Parser, CellsSpanningReadsAreWhole) {
  std::string text = "id,text\n";
  std::string big(20'000, 'x');
  text += "1,\"" + big + "\"\n2," + big + "\n";
  Rows rows = parse(text);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1], big);
  EXPECT_EQ(rows[2][1], big);
}

TEST(Trim, UnicodeForHeadersAsciiForData) {
  EXPECT_EQ(trim_unicode("\xC2\xA0 a b\t\xE2\x80\x83"), "a b");  // no-break space, em space
  EXPECT_EQ(trim_ascii("\xC2\xA0 a\x0B"), "\xC2\xA0 a\x0B");
  EXPECT_EQ(trim_ascii(" \t\n\f\ra\r"), "a");
  EXPECT_EQ(trim_unicode("   "), "");
}

TEST(HeaderNamer, CleansAndNumbersRepeats) {
  HeaderNamer namer;
  std::vector<std::string> got;
  for (auto cell : {"id", "name", "id", "id", "Total ()", "na\xC3\xAFve", "", "", "a\x7F\x01"})
    got.push_back(namer.clean_header_name(cell));
  EXPECT_EQ(got, (std::vector<std::string>{"id", "name", "id_2", "id_3", "Total ()", "na\xC3\xAFve",
                                           "", "_2", "a"}));
  // Only cleaned names are counted: a, a, a_2 gives a, a_2, a_2.
  HeaderNamer second;
  EXPECT_EQ(second.clean_header_name("a"), "a");
  EXPECT_EQ(second.clean_header_name("a"), "a_2");
  EXPECT_EQ(second.clean_header_name("a_2"), "a_2");
  EXPECT_EQ(default_column_names(2), (std::vector<std::string>{"column_1", "column_2"}));
}

}  // namespace
}  // namespace tbx::csv
