#include "encoding/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tbx::encoding {
namespace {

TEST(ForLabel, ResolvesLabelsAsTheStandardDoes) {
  struct Case {
    const char* label;
    std::optional<Encoding> expected;
  };
  const Case cases[] = {
      {"utf-8", Encoding::Utf8},
      {"utf8", Encoding::Utf8},
      {" UTF-8 ", Encoding::Utf8},
      {"\t\n\f\rUnicode-1-1-UTF-8\r\n", Encoding::Utf8},
      {"x-unicode20utf8", Encoding::Utf8},
      {"latin1", Encoding::Windows1252},
      {"ASCII", Encoding::Windows1252},
      {"ISO-8859-1", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"iso-8859-9", Encoding::Windows1254},
      {"iso-8859-11", Encoding::Windows874},
      {"iso-8859-16", Encoding::Iso8859_16},
      {"logical", Encoding::Iso8859_8I},
      {"koi8-ru", Encoding::Koi8U},
      {"gb2312", Encoding::Gbk},
      {"gb18030", Encoding::Gb18030},
      {"ms932", Encoding::ShiftJis},
      {"windows-949", Encoding::EucKr},
      {"utf-16", Encoding::Utf16Le},
      {"ucs-2", Encoding::Utf16Le},
      {"unicodefffe", Encoding::Utf16Be},
      {"x-user-defined", Encoding::XUserDefined},
      {"hz-gb-2312", Encoding::Replacement},
      {"iso-2022-kr", Encoding::Replacement},
      // Not labels: the encoding's own name "replacement", other white space, inner blanks.
      {"replacement", std::nullopt},
      {"unknown", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\vutf-8", std::nullopt},
      {"utf -8", std::nullopt},
      {"utf-8\xc2\xa0", std::nullopt},
      {"cseucpkdfmtjapanesex", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(for_label(c.label), c.expected) << '"' << c.label << '"';
}

TEST(ForLabel, EveryEncodingHasItsNameAsALabelExceptReplacement) {
  for (int i = 0; i <= static_cast<int>(Encoding::XUserDefined); ++i) {
    auto e = static_cast<Encoding>(i);
    if (e == Encoding::Replacement) {
      EXPECT_EQ(for_label(name(e)), std::nullopt);
    } else {
      EXPECT_EQ(for_label(name(e)), e) << name(e);
    }
  }
}

TEST(Name, IsTheStandardSpelling) {
  EXPECT_EQ(name(Encoding::Utf8), "UTF-8");
  EXPECT_EQ(name(Encoding::Windows1252), "windows-1252");
  EXPECT_EQ(name(Encoding::Utf16Le), "UTF-16LE");
  EXPECT_EQ(name(Encoding::ShiftJis), "Shift_JIS");
  EXPECT_EQ(name(Encoding::Iso8859_8I), "ISO-8859-8-I");
  EXPECT_EQ(name(Encoding::XUserDefined), "x-user-defined");
}

}  // namespace
}  // namespace tbx::encoding
