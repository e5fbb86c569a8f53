#include "io/line_length_limiter.hpp"

#include <cstring>
#include <string>

namespace tbx::io::line_length_limiter {

Error line_length_error(std::uint64_t limit) {
  // An I/O error of kind "other": it has no operating-system code.
  return Error::io(0, "Line length exceeds " + std::to_string(limit / 1'000'000) + " MB");
}

Result<void> LineLengthLimiter::account(std::string_view bytes) {
  // Only the first line feed of a read is looked at: the count restarts there, which keeps the
  // scan to a prefix of each read at the cost of overstating the next line by under one read.
  const void* lf = bytes.empty() ? nullptr : std::memchr(bytes.data(), '\n', bytes.size());
  if (lf) {
    auto i = static_cast<std::uint64_t>(static_cast<const char*>(lf) - bytes.data());
    if (count_ + i >= limit_) return line_length_error(limit_);
    count_ = bytes.size() - i;
  } else {
    if (count_ + bytes.size() >= limit_) return line_length_error(limit_);
    count_ += bytes.size();
  }
  return {};
}

Result<std::size_t> LineLengthLimiter::read(std::span<char> buf) {
  TBX_TRY(std::size_t n, inner_.read(buf));
  TBX_TRY_VOID(account({buf.data(), n}));
  return n;
}

Result<std::string_view> LineLengthLimiter::read_view(std::size_t max) {
  TBX_TRY(std::string_view v, inner_.read_view(max));
  TBX_TRY_VOID(account(v));
  return v;
}

}  // namespace tbx::io::line_length_limiter
