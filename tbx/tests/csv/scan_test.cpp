#include "csv/scan.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tbx::csv
