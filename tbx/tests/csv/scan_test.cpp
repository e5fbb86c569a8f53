#include "csv/scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tbx::csv {
namespace {

// The first hit at every offset of runs that span several words and a tail, with bytes next to
// the set's (high bytes, the neighbours of the searched values) around it.
TEST(ByteSet, FindsTheFirstMemberAtEveryOffset) {
  const ByteSet<4> set({',', '"', '\r', '\n'});
  for (std::size_t len = 0; len <= 27; ++len) {
    for (std::size_t at = 0; at <= len; ++at) {
      std::string text(len, 'a');
      for (std::size_t k = 0; k < len; ++k) text[k] = "\xff\x80-+!#\x0b\x0c"[k % 8];
      if (at < len) text[at] = "\n,\"\r"[at % 4];
      if (at + 1 < len) text[at + 1] = ',';  // a later hit must not win
      EXPECT_EQ(set.find(text), at) << "len " << len << " at " << at;
    }
  }
}

TEST(ByteSet, AnyDelimiterByte) {
  for (int d = 1; d < 256; ++d) {
    const char c = static_cast<char>(d);
    const ByteSet<3> set({c, '\r', '\n'});
    std::string text = std::string(11, d == 'x' ? 'y' : 'x') + c + "\n";
    EXPECT_EQ(set.find(text), 11u) << d;
  }
}

TEST(ByteSet, MasksAndPaddedLooksAgreeWithFind) {
  const ByteSet<3> set({';', '\r', '\n'});
  std::string text(200, 'a');
  for (std::size_t k = 0; k < text.size(); k += 7) text[k] = "x;\r\n\xff"[k % 5];
  for (std::size_t at = 0; at + 64 <= text.size(); ++at) {
    std::uint64_t expected = 0;
    for (std::size_t b = 0; b < 64; ++b)
      if (text[at + b] == ';' || text[at + b] == '\r' || text[at + b] == '\n') expected |= std::uint64_t{1} << b;
    EXPECT_EQ(set.mask64(text.data() + at), expected) << at;
  }
  for (std::size_t n = 0; n + ByteSet<3>::kPadding < text.size(); ++n)
    EXPECT_EQ(set.any_padded(text.data(), n), set.find(text.data(), n) != n) << n;
}

}  // namespace
}  // namespace tbx::csv
