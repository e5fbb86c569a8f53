// LineLengthLimiter: a byte reader that fails once a line of its input reaches the limit, so a
// file without line breaks cannot make the CSV layer buffer it whole.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "error/error.hpp"
#include "io/byte_cursor.hpp"

namespace tbx::io::line_length_limiter {

inline constexpr std::uint64_t kDefaultLimit = 5'000'000;

class LineLengthLimiter {
 public:
  explicit LineLengthLimiter(ByteCursor inner, std::uint64_t limit = kDefaultLimit)
      : inner_(std::move(inner)), limit_(limit) {}

  // Reads into `buf`; the count of bytes placed, 0 at the end, or the line-length error.
  Result<std::size_t> read(std::span<char> buf);
  // The same rule over a read that hands out the inner bytes without copying them.
  Result<std::string_view> read_view(std::size_t max);

  // Starts again at `position` of the same input, as if newly built there.
  void restart(std::uint64_t position) {
    inner_.seek(position);
    count_ = 0;
  }

  ByteCursor& inner() { return inner_; }
  const ByteCursor& inner() const { return inner_; }
  std::uint64_t count() const { return count_; }
  std::uint64_t limit() const { return limit_; }

 private:
  // Applies the counting rule to the bytes of one read.
  Result<void> account(std::string_view bytes);
  ByteCursor inner_;
  std::uint64_t count_ = 0;
  std::uint64_t limit_;
};

// "Line length exceeds 5 MB" for the default limit.
Error line_length_error(std::uint64_t limit);

}  // namespace tbx::io::line_length_limiter
