#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/buffered_output.hpp"
#include "../support/temp_dir.hpp"

using tbx::io::BufferedOutput;

namespace {

std::size_t file_size(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return static_cast<std::size_t>(st.st_size);
}

}  // namespace

// Random mixes of write, put, lent room and runs of pieces: the file gets every byte in order,
// and until the final flush it only ever grows by whole buffers, so each write starts and ends
// on a multiple of the capacity.
TEST(BufferedOutput, WritesWholeBuffersUntilTheLastFlush) {
  constexpr std::size_t kCap = BufferedOutput::kCapacity;
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    tbx::support::TempDir dir;
    const std::string path = dir.file("out.bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
      BufferedOutput out(fd);
      for (int op = 0; op < 300; ++op) {
        const int kind = static_cast<int>(rng() % 5);
        // Mostly small pieces, now and then one of several buffers.
        const std::size_t size = rng() % 8 == 0 ? rng() % (3 * kCap) : rng() % 200;
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>('a' + rng() % 26);
        if (kind == 0) {
          ASSERT_TRUE(out.write(bytes));
          expected += bytes;
        } else if (kind == 4) {
          // Pieces of one text, some empty, some adjacent, now and then more than one vectored
          // write takes.
          const std::size_t count = rng() % 4 == 0 ? 1000 + rng() % 1500 : rng() % 20;
          std::string text(count * 40 + 3 * kCap, '\0');
          for (char& c : text) c = static_cast<char>('0' + rng() % 10);
          std::vector<std::string_view> pieces;
          std::size_t at = 0;
          for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = rng() % 16 == 0 ? rng() % (kCap + 100) : rng() % 30;
            if (at + n > text.size()) break;
            pieces.push_back(std::string_view(text).substr(at, n));
            expected += pieces.back();
            at += n + rng() % 2;
          }
          ASSERT_TRUE(out.write_pieces(pieces));
        } else if (kind == 1) {
          ASSERT_TRUE(out.put('#'));
          expected += '#';
        } else {
          const std::size_t n = std::min(size, kCap);
          auto p = out.reserve(n);
          ASSERT_TRUE(p);
          ASSERT_GE(out.available(), n);
          // Sometimes the whole lent room is used, beyond what was asked for.
          const std::size_t k = kind == 3 ? out.available() : n;
          for (std::size_t i = 0; i < k; ++i) (*p)[i] = static_cast<char>('A' + (i + op) % 26);
          for (std::size_t i = 0; i < k; ++i) expected += static_cast<char>('A' + (i + op) % 26);
          out.commit(k);
        }
        ASSERT_EQ(file_size(fd) % kCap, 0u) << "round " << round << " op " << op;
        ASSERT_LE(file_size(fd), expected.size());
        ASSERT_LE(expected.size() - file_size(fd), 2 * kCap);
      }
      ASSERT_TRUE(out.flush());
      EXPECT_EQ(file_size(fd), expected.size());
    }
    EXPECT_EQ(tbx::support::read_file(path), expected);
  }
}

// What is buffered reaches the file when the output is released without a flush.
TEST(BufferedOutput, ReleaseWritesTheRest) {
  tbx::support::TempDir dir;
  const std::string path = dir.file("out.bin");
  std::string expected(BufferedOutput::kCapacity + 10, 'x');
  {
    auto out = BufferedOutput::create(path);
    ASSERT_TRUE(out);
    auto p = out->reserve(BufferedOutput::kCapacity - 5);
    ASSERT_TRUE(p);
    std::fill(*p, *p + BufferedOutput::kCapacity - 5, 'x');
    out->commit(BufferedOutput::kCapacity - 5);
    auto q = out->reserve(15);  // reaches past the capacity
    ASSERT_TRUE(q);
    std::fill(*q, *q + 15, 'x');
    out->commit(15);
  }
  EXPECT_EQ(tbx::support::read_file(path), expected);
}

TEST(BufferedOutput, WriteErrorsAreIoErrors) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  BufferedOutput out(fd);
  ASSERT_TRUE(out.write(std::string(100, 'x')));
  auto r = out.write(std::string(BufferedOutput::kCapacity, 'y'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), tbx::error::ErrorKind::IoError);
  const std::string run(3 * BufferedOutput::kCapacity, 'z');
  const std::string_view pieces[] = {run, "tail"};
  auto v = out.write_pieces(pieces);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().kind(), tbx::error::ErrorKind::IoError);
  EXPECT_EQ(v.error().display(), r.error().display());
}
