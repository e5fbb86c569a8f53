#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "io/line_length_limiter.hpp"
#include "io/transcoding_reader.hpp"

namespace tbx::io {
namespace {

using encoding::Encoding;
using line_length_limiter::LineLengthLimiter;

// Reads everything through the limiter in reads of 8,192 bytes; the error text, if any.
std::string drain(std::string_view bytes) {
  LineLengthLimiter lim{ByteCursor(bytes)};
  char buf[8192];
  for (;;) {
    auto n = lim.read(buf);
    if (!n) return n.error().display();
    if (*n == 0) return "";
  }
}

TEST(LineLengthLimiter, CountsRawBytesUpToTheFirstLineFeedOfEachRead) {
  std::string line(4'999'999, 'x');
  EXPECT_EQ(drain(line + "\n"), "");
  EXPECT_EQ(drain(line + "x"), "Line length exceeds 5 MB");
  EXPECT_EQ(drain(line + "x\n"), "Line length exceeds 5 MB");
  // A carriage return does not end a line for the limiter.
  std::string cr;
  while (cr.size() <= 5'000'000) cr += "a,b\r";
  EXPECT_EQ(drain(cr), "Line length exceeds 5 MB");
  std::string lf;
  while (lf.size() <= 6'000'000) lf += "a,b\n";
  EXPECT_EQ(drain(lf), "");
}

TEST(LineLengthLimiter, TheErrorIsAnIoErrorWithoutOsCode) {
  auto e = line_length_limiter::line_length_error(5'000'000);
  EXPECT_EQ(e.kind(), error::ErrorKind::IoError);
  EXPECT_EQ(e.display(), "Line length exceeds 5 MB");
}

std::string read_all(TranscodingReader& r) {
  std::string out;
  for (;;) {
    auto piece = r.next();
    if (!piece) return "error: " + piece.error().display();
    if (piece->empty()) return out;
    out.append(*piece);
  }
}

// Chooses the encoding like the file opener, over bytes in a temporary file.
struct Chosen {
  Encoding encoding;
  std::uint64_t start;
  std::string text;
};
Chosen choose(const std::string& bytes, std::optional<Encoding> explicit_encoding = std::nullopt) {
  // One file per test: ctest runs the tests of this file in parallel.
  std::string path = testing::TempDir() + "text_input_" + std::to_string(::getpid()) + "_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  auto file = MappedFile::open(path);
  EXPECT_TRUE(file);
  TextInput t = prepare_text_input(std::move(*file), explicit_encoding);
  auto r = t.open();
  EXPECT_TRUE(r);
  return {t.encoding, t.start, read_all(*r)};
}

TEST(TextInput, ByteOrderMarksAndTheExplicitEncoding) {
  struct Case {
    std::string bytes;
    std::optional<Encoding> explicit_encoding;
    Encoding encoding;
    std::uint64_t start;
    std::string text;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFid\n", std::nullopt, Encoding::Utf8, 3, "id\n"},
      // The mark's bytes are skipped even when another encoding is asked for.
      {"\xEF\xBB\xBFid\xE9\n", Encoding::Windows1252, Encoding::Windows1252, 3, "id\xC3\xA9\n"},
      {"\xFF\xFE", std::nullopt, Encoding::Utf16Le, 2, ""},
      {"\xFE\xFF", std::nullopt, Encoding::Utf16Be, 2, ""},
      {std::string("\xFF\xFEi\0d\0", 6), std::nullopt, Encoding::Utf16Le, 2, "id"},
      // Two marks: the second is dropped by the decoder of the same encoding.
      {"\xEF\xBB\xBF\xEF\xBB\xBFid", std::nullopt, Encoding::Utf8, 3, "id"},
      // EF BB without BF is no mark.
      {"\xEF\xBB" "a", Encoding::Utf8, Encoding::Utf8, 0, "\xEF\xBF\xBD" "a"},
  };
  for (const auto& c : cases) {
    Chosen got = choose(c.bytes, c.explicit_encoding);
    EXPECT_EQ(got.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(got.start, c.start) << c.bytes;
    EXPECT_EQ(got.text, c.text) << c.bytes;
  }
}

TEST(TextInput, DetectsWindows1252AndUtf8) {
  std::string w1252;
  for (int i = 0; i < 50; ++i) w1252 += "1,Caf\xE9,Gar\xE7on,na\xEFve,\xC9t\xE9\n";
  Chosen got = choose(w1252);
  EXPECT_EQ(got.encoding, Encoding::Windows1252);
  EXPECT_EQ(got.text.substr(0, 23), "1,Caf\xC3\xA9,Gar\xC3\xA7on,na\xC3\xAFve,");
  EXPECT_EQ(choose("").encoding, Encoding::Windows1252);
}

TEST(MappedFile, FailsWithTheOperatingSystemsError) {
  auto missing = MappedFile::open("/nonexistent/dir/file.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::IoError);
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  auto dir = MappedFile::open(testing::TempDir());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().display(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tbx::io
