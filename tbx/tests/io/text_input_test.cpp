#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "io/file_window.hpp"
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

// A temporary file holding `bytes`, open for reading and writing.
struct TempFile {
  explicit TempFile(std::string_view bytes) : f(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
  }
  ~TempFile() { std::fclose(f); }
  int fd() const { return fileno(f); }
  FILE* f;
};

TEST(ByteCursor, OverAFileGivesItsBytesThroughTwoWindows) {
  std::string bytes;
  for (int i = 0; i < 10'000; ++i) bytes += static_cast<char>('a' + i * 7 % 26);
  TempFile file(bytes);
  for (const std::size_t window : {1u, 3u, 1000u, 4096u, 20'000u}) {
    for (const std::uint64_t start : {0u, 5u, 9'999u, 10'000u}) {
      ByteCursor cursor(file.fd(), bytes.size(), start, window);
      std::string got;
      std::string_view previous;
      std::size_t previous_at = 0;
      for (std::size_t max = 1;; max = max * 3 % 5000 + 1) {
        auto piece = cursor.read_view(max);
        ASSERT_TRUE(piece);
        // The piece before is still whole: the cursor filled the other window.
        ASSERT_EQ(previous, std::string_view(bytes).substr(previous_at, previous.size()));
        if (piece->empty()) break;
        ASSERT_TRUE(cursor.holds(*piece));
        ASSERT_LE(piece->size(), std::min(max, window));
        previous_at = start + got.size();
        previous = *piece;
        got.append(*piece);
        ASSERT_EQ(cursor.position(), start + got.size());
      }
      EXPECT_EQ(got, bytes.substr(start)) << window << " " << start;
    }
  }
  // Seeking reads again from there, whatever was in the windows.
  ByteCursor cursor(file.fd(), bytes.size(), 0, 16);
  ASSERT_TRUE(cursor.read_view(10));
  cursor.seek(9'990);
  EXPECT_EQ(*cursor.read_view(100), bytes.substr(9'990, 10));
  EXPECT_EQ(*cursor.read_view(100), "");
  cursor.seek(2);
  EXPECT_EQ(*cursor.read_view(3), bytes.substr(2, 3));
  EXPECT_FALSE(cursor.holds("elsewhere"));
}

TEST(ByteCursor, AFileCutShorterWhileReadIsAnError) {
  TempFile file(std::string(300, 'x'));
  ByteCursor cursor(file.fd(), 300, 0, 100);
  ASSERT_EQ(cursor.read_view(100)->size(), 100u);
  ASSERT_EQ(::ftruncate(file.fd(), 150), 0);
  auto piece = cursor.read_view(100);
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().kind(), error::ErrorKind::IoError);
  EXPECT_EQ(piece.error().display(), "The input file became shorter while it was read");
  // A file that grew is read to the length it had.
  TempFile grown(std::string(10, 'y'));
  ByteCursor short_cursor(grown.fd(), 4, 0);
  EXPECT_EQ(*short_cursor.read_view(100), "yyyy");
}

TEST(FileWindow, KeepsWhatIsStillNeededAndGrowsForIt) {
  std::string bytes;
  for (int i = 0; i < 5'000; ++i) bytes += static_cast<char>('a' + i * 11 % 26);
  TempFile file(bytes);
  FileWindow w(file.fd(), bytes.size(), 16);
  EXPECT_EQ(w.view(), "");
  ASSERT_TRUE(w.refill(0));
  EXPECT_EQ(w.view(), bytes.substr(0, 16));
  // Half of it consumed: the rest moves to the front and the window fills up behind it.
  ASSERT_TRUE(w.refill(8));
  EXPECT_EQ(w.offset(), 8u);
  EXPECT_EQ(w.view(), bytes.substr(8, 16));
  // Nothing consumed: the window grows, so a long unit is read in few steps.
  std::size_t steps = 0;
  while (!w.at_end()) {
    ASSERT_TRUE(w.refill(0));
    ++steps;
  }
  EXPECT_EQ(w.view(), bytes.substr(8));
  EXPECT_LE(steps, 10u);
  // Everything consumed at the end: nothing at hand, and nothing more to read.
  ASSERT_TRUE(w.refill(w.view().size()));
  EXPECT_EQ(w.view(), "");
  EXPECT_TRUE(w.at_end());
  w.restart();
  ASSERT_TRUE(w.refill(0));
  EXPECT_EQ(w.view().substr(0, 4), bytes.substr(0, 4));
  // A file cut shorter since it was opened.
  ASSERT_EQ(::ftruncate(file.fd(), 100), 0);
  FileWindow cut(file.fd(), bytes.size(), 64);
  ASSERT_TRUE(cut.refill(0));
  auto failed = cut.refill(64);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "The input file became shorter while it was read");
}

TEST(LineLengthLimiter, CountsTheSameOverAFile) {
  const std::string line(4'999'999, 'x');
  for (const std::string& text : {line + "\n", line + "x"}) {
    TempFile file(text);
    LineLengthLimiter lim{ByteCursor(file.fd(), text.size(), 0)};
    std::string error;
    for (;;) {
      auto piece = lim.read_view(8192);
      if (!piece) error = piece.error().display();
      if (!piece || piece->empty()) break;
    }
    EXPECT_EQ(error, text.back() == 'x' ? "Line length exceeds 5 MB" : "");
  }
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
