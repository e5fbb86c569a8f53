#include "encoding/decoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "encoding/detect.hpp"

namespace tbx::encoding {
namespace {

// Decodes `in` whole, then again one byte per piece: both must give `expected`.
void expect_decodes(Encoding e, std::string_view in, std::string_view expected) {
  auto whole = Decoder::create(e);
  ASSERT_TRUE(whole) << whole.error().display();
  std::string scratch, got;
  got.append(whole->decode(in, false, scratch));
  got.append(whole->decode({}, true, scratch));
  EXPECT_EQ(got, expected) << name(e) << " whole";

  auto bytewise = Decoder::create(e);
  std::string pieces;
  for (char c : in) pieces.append(bytewise->decode(std::string_view(&c, 1), false, scratch));
  pieces.append(bytewise->decode({}, true, scratch));
  EXPECT_EQ(pieces, expected) << name(e) << " byte by byte";
}

TEST(Decoder, Utf8ReplacesMalformedSequencesAsTheStandardDoes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80", "na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong: two errors
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // E0 needs A0..BF next
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},                   // truncated, then ASCII
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                       // truncated at the end
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) expect_decodes(Encoding::Utf8, c.in, c.out);
}

TEST(Decoder, Utf8PassesWellFormedTextThroughWithoutCopying) {
  auto d = Decoder::create(Encoding::Utf8);
  std::string scratch;
  std::string_view in = "id,name\n1,na\xC3\xAFve\n";
  EXPECT_EQ(d->decode(in, false, scratch).data(), in.data());
  // A sequence cut by the end of the piece is held back, and the rest still passes through.
  std::string_view cut = "ab\xC3";
  auto out = d->decode(cut, false, scratch);
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(out.data(), cut.data());
  EXPECT_EQ(d->decode("\xAF", true, scratch), "\xC3\xAF");
}

// Long ASCII runs are scanned many bytes per step: a byte above ASCII at every place of a text
// longer than those steps must be found there, in the single-byte and the UTF-8 paths.
// Whether a piece's text is the input's own bytes, and from how far before the piece: a
// sequence cut off by the end of one piece is written out whole with the next.
TEST(Decoder, TellsWhenTheTextIsTheInputsOwnBytes) {
  auto d = Decoder::create(Encoding::Utf8);
  ASSERT_TRUE(d);
  std::string scratch;
  struct Step {
    std::string_view in;
    std::string_view text;
    bool exact;
    std::size_t carried;
  } steps[] = {
      {"ab", "ab", true, 0},
      {"c\xE2\x82", "c", true, 0},         // the euro sign cut off after two bytes
      {"\xAC" "d", "\xE2\x82\xAC" "d", true, 2},  // completed: the same three bytes
      {"e\xFF", "e\xEF\xBF\xBD", false, 0},   // a byte that is not UTF-8
      {"\xC3", "", true, 0},
      {"x", "\xEF\xBF\xBDx", false, 1},   // a sequence broken off
  };
  for (const Step& s : steps) {
    EXPECT_EQ(d->decode(s.in, false, scratch), s.text) << s.in;
    EXPECT_EQ(d->exact(), s.exact) << s.in;
    EXPECT_EQ(d->carried(), s.carried) << s.in;
  }
  auto latin = Decoder::create(Encoding::Windows1252);
  ASSERT_TRUE(latin);
  latin->decode("plain", false, scratch);
  EXPECT_TRUE(latin->exact());
  latin->decode("caf\xE9", false, scratch);
  EXPECT_FALSE(latin->exact());
}

TEST(Decoder, HighBytesAtEveryPlaceOfLongText) {
  struct Case {
    Encoding encoding;
    std::string_view in, out;  // what stands at the place, encoded and decoded
  };
  const Case cases[] = {
      {Encoding::Windows1252, "\xE9", "\xC3\xA9"},
      {Encoding::Utf8, "\xC3\xA9", "\xC3\xA9"},
      {Encoding::Utf8, "\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < 200; ++at) {
      std::string ascii(200, 'a');
      for (std::size_t k = 0; k < ascii.size(); k += 7) ascii[k] = static_cast<char>('0' + k % 10);
      const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
      expect_decodes(c.encoding, head + std::string(c.in) + tail, head + std::string(c.out) + tail);
    }
  }
}

TEST(Decoder, Utf16BothOrders) {
  expect_decodes(Encoding::Utf16Le, std::string_view("a\0\xAC\x20=\xD8\x00\xDE", 8),
                 "a\xE2\x82\xAC\xF0\x9F\x98\x80");
  expect_decodes(Encoding::Utf16Be, std::string_view("\0a\x20\xAC\xD8=\xDE\x00", 8),
                 "a\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A lone low surrogate, a high surrogate followed by a letter, an odd last byte.
  expect_decodes(Encoding::Utf16Le, std::string_view("\x00\xDC" "=\xD8" "b\0" "c", 7),
                 "\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Decoder, SingleByteEncodings) {
  // windows-1252: the euro sign at 0x80, unassigned 0x81 is the C1 control U+0081.
  expect_decodes(Encoding::Windows1252, "\x80\x81\xE9", "\xE2\x82\xAC\xC2\x81\xC3\xA9");
  expect_decodes(Encoding::Iso8859_16, "\xA4\xAA\xFE", "\xE2\x82\xAC\xC8\x98\xC8\x9B");
  expect_decodes(Encoding::XUserDefined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF");
  expect_decodes(Encoding::Windows1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8");
  expect_decodes(Encoding::Koi8R, "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8");
  // ISO-8859-3 leaves 0xA5 unassigned: U+FFFD, never ICU's U+001A.
  expect_decodes(Encoding::Iso8859_3, "\xA5", "\xEF\xBF\xBD");
}

TEST(Decoder, CjkEncodingsThroughIcu) {
  expect_decodes(Encoding::ShiftJis, "\x93\xFA\x96\x7B" "a", "\xE6\x97\xA5\xE6\x9C\xAC" "a");
  expect_decodes(Encoding::Gbk, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87");
  expect_decodes(Encoding::EucKr, "\xC7\xD1", "\xED\x95\x9C");
  expect_decodes(Encoding::Big5, "\xA4\xA4", "\xE4\xB8\xAD");
  expect_decodes(Encoding::ShiftJis, "\x93", "\xEF\xBF\xBD");  // a lead byte at the end
  // Every ASCII byte is itself, beside other text or not (ICU's own table trades 0x1A, 0x1C and
  // 0x7F around); a lead byte followed by one is an error, and the byte is read again.
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
  for (const Encoding e : {Encoding::ShiftJis, Encoding::EucJp, Encoding::Gbk, Encoding::Gb18030,
                           Encoding::Big5, Encoding::EucKr}) {
    expect_decodes(e, ascii, ascii);
    expect_decodes(e, ascii + "\x8E", ascii + "\xEF\xBF\xBD");
  }
  expect_decodes(Encoding::ShiftJis, "\x93\xFA\x1A\x1C\x7F", "\xE6\x97\xA5\x1A\x1C\x7F");
  expect_decodes(Encoding::ShiftJis, "\x93\x7F\x93\x1A", "\xEF\xBF\xBD\x7F\xEF\xBF\xBD\x1A");
}

// Each byte above ASCII alone (before a space, which no lead byte takes): what the standard's
// decoders give, where ICU's tables give other code points for some.
TEST(Decoder, LoneHighBytesOfCjkEncodingsAsTheStandardDecodesThem) {
  auto utf8 = [](unsigned cp) {
    std::string s;
    append_utf8(s, static_cast<char32_t>(cp));
    return s;
  };
  for (const Encoding e : {Encoding::ShiftJis, Encoding::EucJp, Encoding::Gbk, Encoding::Gb18030,
                           Encoding::Big5, Encoding::EucKr}) {
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      unsigned cp = 0xFFFD;  // a lead byte without its trail, or no character at all
      if (e == Encoding::ShiftJis && b == 0x80) cp = 0x80;
      if (e == Encoding::ShiftJis && b >= 0xA1 && b <= 0xDF) cp = 0xFF61 + b - 0xA1;  // half-width katakana
      if ((e == Encoding::Gbk || e == Encoding::Gb18030) && b == 0x80) cp = 0x20AC;
      const char in[] = {static_cast<char>(b), ' '};
      expect_decodes(e, std::string_view(in, 2), utf8(cp) + " ");
    }
  }
}

TEST(Decoder, ReplacementGivesOneReplacementCharacterForAnyInput) {
  expect_decodes(Encoding::Replacement, "abc", "\xEF\xBF\xBD");
  expect_decodes(Encoding::Replacement, "", "");
}

TEST(Detect, FeedsPiecesUpToTheLimit) {
  struct Case {
    std::size_t size, pieces;
    bool last;
  };
  const Case cases[] = {{0, 0, true}, {100, 1, true}, {499'712, 61, true}, {600'000, 62, false}};
  for (const auto& c : cases) {
    std::string bytes(c.size, 'a');
    std::size_t pieces = 0, fed = 0;
    bool last = false;
    feed_detection_pieces(bytes, [&](std::string_view piece, bool is_last) {
      if (is_last) {
        EXPECT_TRUE(piece.empty());
        last = true;
      } else {
        ++pieces;
        fed += piece.size();
      }
    });
    EXPECT_EQ(pieces, c.pieces) << c.size;
    EXPECT_EQ(last, c.last) << c.size;
    EXPECT_EQ(fed, std::min<std::size_t>(c.size, c.pieces * 8192)) << c.size;
  }
}

TEST(Detect, ResolvesTheDetectorsNames) {
  EXPECT_EQ(resolve_detected(""), Encoding::Windows1252);
  EXPECT_EQ(resolve_detected("ASCII"), Encoding::Windows1252);
  EXPECT_EQ(resolve_detected("ISO-8859-1"), Encoding::Windows1252);
  EXPECT_EQ(resolve_detected("UTF-8"), Encoding::Utf8);
  EXPECT_EQ(resolve_detected("WINDOWS-1251"), Encoding::Windows1251);
  EXPECT_EQ(resolve_detected("SHIFT_JIS"), Encoding::ShiftJis);
  EXPECT_EQ(resolve_detected("MAC-CENTRALEUROPE"), Encoding::Windows1252);
  EXPECT_EQ(resolve_detected("ISO-2022-KR"), Encoding::Windows1252);
}

TEST(Detect, GuessesCommonTexts) {
  std::string ascii;
  for (int i = 0; i < 200; ++i) ascii += "id,name,city\n1,Smith,Paris\n";
  EXPECT_EQ(detect(ascii), Encoding::Windows1252);
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "1,Müller,Köln,Straße,Ærø\n";
  EXPECT_EQ(detect(utf8), Encoding::Utf8);
  // Past the size limit the guess still comes (the feeding stops without a last piece).
  std::string big;
  while (big.size() < 600'000) big += "1,Müller,Köln,Straße,Ærø\n";
  EXPECT_EQ(detect(big), Encoding::Utf8);
}

}  // namespace
}  // namespace tbx::encoding
