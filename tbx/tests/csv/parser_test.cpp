#include "csv/parser.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "csv/header.hpp"
#include "io/byte_cursor.hpp"

namespace tbx::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows parse_from(io::ByteCursor cursor, char delimiter, encoding::Encoding encoding) {
  auto dec = encoding::Decoder::create(encoding);
  Parser p(io::TranscodingReader(io::line_length_limiter::LineLengthLimiter(std::move(cursor)), std::move(*dec)),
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

Rows parse(std::string_view text, char delimiter = ',', encoding::Encoding encoding = encoding::Encoding::Utf8) {
  return parse_from(io::ByteCursor(text), delimiter, encoding);
}

// The same text read from a file through windows of `window` bytes.
Rows parse_file(std::string_view text, std::size_t window, char delimiter = ',',
                encoding::Encoding encoding = encoding::Encoding::Utf8) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  Rows rows = parse_from(io::ByteCursor(fileno(f), text.size(), 0, window), delimiter, encoding);
  std::fclose(f);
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

// The record rules one byte at a time, as the reference for the parser's in-place and copying
// paths.
// With `ends`, also where each record ends: just after its line end, or at the text's end.
Rows reference_parse(std::string_view text, char delimiter, std::vector<std::size_t>* ends = nullptr) {
  enum { StartRecord, StartField, InField, InQuoted, QuoteInQuoted } s = StartRecord;
  Rows rows;
  std::vector<std::string> row;
  std::string cell;
  std::size_t i = 0;
  auto end_field = [&] {
    row.push_back(cell);
    cell.clear();
  };
  auto end_record = [&] {
    end_field();
    rows.push_back(row);
    row.clear();
    s = StartRecord;
    if (ends) ends->push_back(std::min(i + 1, text.size()));
  };
  for (; i < text.size();) {
    const char c = text[i];
    switch (s) {
      case StartRecord:
        if (c == '\r' || c == '\n') {
          ++i;
          continue;
        }
        s = StartField;
        continue;
      case StartField:
      case QuoteInQuoted:
        if (c == '"') {
          if (s == QuoteInQuoted) cell += '"';
          s = InQuoted;
        } else if (c == delimiter) {
          end_field();
          s = StartField;
        } else if (c == '\r' || c == '\n') {
          end_record();
        } else {
          s = InField;
          continue;
        }
        ++i;
        continue;
      case InField:
        if (c == delimiter) {
          end_field();
          s = StartField;
        } else if (c == '\r' || c == '\n') {
          end_record();
        } else {
          cell += c;
        }
        ++i;
        continue;
      case InQuoted:
        if (c == '"') s = QuoteInQuoted;
        else cell += c;
        ++i;
        continue;
    }
  }
  if (s != StartRecord) end_record();
  return rows;
}

TEST(Parser, AgreesWithTheByteRulesOnRandomText) {
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'b', ',', ';', '"', '\r', '\n', ' '};
  for (char delimiter : {',', ';', '"', '\n'}) {
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      const int len = static_cast<int>(rng() % 40);
      for (int k = 0; k < len; ++k) text += alphabet[rng() % sizeof alphabet];
      ASSERT_EQ(parse(text, delimiter), reference_parse(text, delimiter)) << delimiter << " [" << text << "]";
    }
  }
  // Long texts cross the reader's 8,192-byte pieces at every kind of place, with cells of every
  // length around the parser's 64-byte steps.
  for (char delimiter : {',', ';', '"', '\n'}) {
    for (int round = 0; round < 8; ++round) {
      std::string text;
      while (text.size() < 30'000) {
        const std::size_t run = rng() % (round < 4 ? 8 : 90);
        text.append(run, 'a');
        text += alphabet[rng() % sizeof alphabet];
      }
      ASSERT_EQ(parse(text, delimiter), reference_parse(text, delimiter)) << delimiter;
    }
  }
}

// A record that goes on past a piece is read in place over the next piece where that follows it
// in the input; a decoded piece (held by the decoder, so not lasting past the next read) is not
// joined, and the piece after it must not be read while the parse still points into it (the
// decoder writes the next one over it). Two decoded pieces and one of text that passes through
// take turns here, cut anywhere.
TEST(Parser, DecodedAndPassedThroughPiecesAgreeWithTheByteRules) {
  std::mt19937 rng(9);
  const char alphabet[] = {'a', ',', '"', '\n', ' '};
  struct Case {
    encoding::Encoding encoding;
    std::vector<std::string> high;  // what the text holds where its piece is decoded
    std::vector<std::string> decoded;
  };
  const Case cases[] = {
      {encoding::Encoding::Windows1252, {"\xE9"}, {"\xC3\xA9"}},
      // A sequence cut by a piece's end, and a byte that is not UTF-8 at all.
      {encoding::Encoding::Utf8, {"\xC3\xA9", "\xFF"}, {"\xC3\xA9", "\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 6; ++round) {
      std::string text, expected;
      while (text.size() < 60'000) {
        const bool decoded_piece = (text.size() / io::TranscodingReader::kBufferSize + round) % 3 != 0;
        if (decoded_piece && rng() % 30 == 0) {
          const std::size_t k = rng() % c.high.size();
          text += c.high[k];
          expected += c.decoded[k];
          continue;
        }
        const std::string run = std::string(rng() % 40, 'a') + alphabet[rng() % sizeof alphabet];
        text += run;
        expected += run;
      }
      ASSERT_EQ(parse(text, ',', c.encoding), reference_parse(expected, ',')) << round;
    }
  }
}

// A last record without a line feed that starts a piece of decoded text (a lone record, or one
// after a piece of whole records) is read whole: the decoder, told at the end that the input has
// ended, may write over the text it gave last.
TEST(Parser, ALastRecordStartingAPieceOfDecodedText) {
  auto utf16 = [](std::string_view ascii, bool little) {
    std::string out;
    for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  const std::string lines = "12,ab\n";
  // Whole records filling one piece exactly, as text of one byte per letter.
  std::string filler;
  while (filler.size() + lines.size() <= io::TranscodingReader::kBufferSize) filler += lines;
  filler.back() = ',';
  filler += std::string(io::TranscodingReader::kBufferSize - filler.size() - 1, 'x') + "\n";
  ASSERT_EQ(filler.size(), io::TranscodingReader::kBufferSize);
  struct Case {
    encoding::Encoding encoding;
    std::string text;      // as the file holds it
    std::string expected;  // decoded
  };
  const Case cases[] = {
      {encoding::Encoding::Utf16Le, utf16("xy,d", true), "xy,d"},
      {encoding::Encoding::Utf16Be, utf16("xy,d", false), "xy,d"},
      {encoding::Encoding::ShiftJis, "\x82\xA0,d", "\xE3\x81\x82,d"},
      {encoding::Encoding::Windows1252, "\xE9t\xE9,d", "\xC3\xA9t\xC3\xA9,d"},
      {encoding::Encoding::Utf8, "\xFFz,d", "\xEF\xBF\xBDz,d"},
      {encoding::Encoding::ShiftJis, filler + "\x82\xA0,d", filler + "\xE3\x81\x82,d"},
      {encoding::Encoding::Windows1252, filler + "\xE9,d", filler + "\xC3\xA9,d"},
      {encoding::Encoding::Utf16Le, utf16(filler.substr(0, filler.size() / 2 - 1) + "\n" + "xy,d", true),
       filler.substr(0, filler.size() / 2 - 1) + "\n" + "xy,d"},
  };
  for (const Case& c : cases) {
    const Rows expected = reference_parse(c.expected, ',');
    EXPECT_EQ(parse(c.text, ',', c.encoding), expected) << c.expected.substr(0, 20);
    for (const std::size_t window : {std::size_t{3}, io::ByteCursor::kWindow})
      EXPECT_EQ(parse_file(c.text, window, ',', c.encoding), expected) << window << " " << c.expected.substr(0, 20);
  }
}

// Read from a file, pieces end where the cursor's windows do too, and a record read in place
// over two pieces must not reach into a window that was filled again.
TEST(Parser, FileWindowsOfAnySizeAgreeWithTheByteRules) {
  std::mt19937 rng(11);
  const char alphabet[] = {'a', ',', '"', '\n', '\r', ' '};
  for (const std::size_t window : {1u, 7u, 100u, 8191u, 8192u, 8193u, 20'000u, 65'536u}) {
    for (int round = 0; round < 4; ++round) {
      // Short cells, longer ones, and records that outlast two windows.
      const std::size_t run = round == 0 ? 8 : round == 3 ? 3 * window + 50 : 120;
      std::string text;
      while (text.size() < 70'000) {
        text.append(rng() % run, 'a');
        text += alphabet[rng() % sizeof alphabet];
      }
      ASSERT_EQ(parse_file(text, window), reference_parse(text, ',')) << window << " " << round;
    }
  }
  // Decoded pieces from windows: a two-byte sequence cut by a window's end is still one letter.
  std::string text, expected;
  while (text.size() < 40'000) {
    const std::string run = std::string(rng() % 30, 'a') + alphabet[rng() % sizeof alphabet];
    text += run + "\xC3\xA9";
    expected += run + "\xC3\xA9";
  }
  for (const std::size_t window : {1u, 4097u, 8192u})
    EXPECT_EQ(parse_file(text, window), reference_parse(expected, ',')) << window;
}

// Read from a file through windows of any size: after each record, where reading has got in
// the input is where the record ends; a record read in place is the text it was read from with
// the byte that ended it. Without quotes every record is read in place: those that run past a
// window's end into the other one, and the last one with no line end after it. UTF-8 letters
// of two and three bytes, some cut by the end of a piece, are still the input's own bytes; a
// byte that is not UTF-8 is decoded to others.
TEST(Parser, OffsetsAndRecordsReadInPlaceMatchTheText) {
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'a', 'a', ',', '\n', '\r', ' ', '"'};
  const char* letters[] = {"\xC3\xA9", "\xE2\x82\xAC"};
  for (const std::size_t window : {1u, 7u, 100u, 8191u, 8192u, 20'000u, 65'536u}) {
    for (int round = 0; round < 5; ++round) {
      const bool quotes = round == 2, utf8 = round >= 3, malformed = round == 4;
      std::string text;
      while (text.size() < 300'000) {
        text.append(rng() % (quotes ? 300 : 12), 'a');
        if (utf8 && rng() % 4 == 0) text += letters[rng() % 2];
        text += alphabet[rng() % (sizeof alphabet - (quotes ? 0 : 1))];
      }
      if (round == 1) text += "\nlast,record";  // ends with the input
      if (malformed) text[text.size() / 2] = '\xFF';
      std::vector<std::size_t> ends;
      const Rows expected = reference_parse(text, ',', &ends);
      FILE* f = std::tmpfile();
      std::fwrite(text.data(), 1, text.size(), f);
      std::fflush(f);
      auto dec = encoding::Decoder::create(encoding::Encoding::Utf8);
      Parser p(io::TranscodingReader(
                   io::line_length_limiter::LineLengthLimiter(io::ByteCursor(fileno(f), text.size(), 0, window)),
                   std::move(*dec)),
               ',');
      Record r;
      std::size_t k = 0, in_place = 0;
      for (;; ++k) {
        auto more = p.read_record(r);
        ASSERT_TRUE(more);
        if (!*more) break;
        // The U+FFFD makes the text longer than the input from there on: only the number of
        // records and the flag are compared.
        if (malformed) continue;
        ASSERT_LT(k, expected.size());
        ASSERT_EQ(r.size(), expected[k].size()) << window << " " << round << " record " << k;
        for (std::size_t c = 0; c < r.size(); ++c) ASSERT_EQ(r[c], expected[k][c]) << window << " " << round << " record " << k;
        ASSERT_EQ(p.offset(), ends[k]) << window << " " << round << " record " << k;
        if (r.raw().data() != nullptr) {
          ++in_place;
          const std::size_t ended = r.terminator() != 0 ? 1 : 0;
          ASSERT_EQ(r.raw(), std::string_view(text).substr(ends[k] - ended - r.raw().size(), r.raw().size()));
          if (ended) ASSERT_EQ(r.terminator(), text[ends[k] - 1]);
          else ASSERT_EQ(ends[k], text.size());
        }
      }
      std::fclose(f);
      EXPECT_EQ(k, expected.size());
      EXPECT_EQ(p.decoded(), malformed);
      if (malformed) continue;
      if (!quotes) {
        EXPECT_EQ(in_place, k) << window << " " << round;
      }
    }
  }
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
