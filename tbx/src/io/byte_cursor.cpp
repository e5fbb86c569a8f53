#include "io/byte_cursor.hpp"

#include <cerrno>
#include <unistd.h>

namespace tbx::io {

Result<void> read_exactly(int fd, char* out, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::io_errno(errno);
    }
    // The length was taken when the file was opened: a file cut shorter since then has lost
    // bytes this read would have given.
    if (r == 0) return Error::io(0, "The input file became shorter while it was read");
    got += static_cast<std::size_t>(r);
  }
  return {};
}

Result<void> ByteCursor::fill() {
  if (!windows_) windows_ = std::make_unique_for_overwrite<char[]>(2 * window_);
  // The other window than the one just read: pieces of that one stay valid meanwhile.
  char* const base = windows_.get();
  char* const next = current_ == base ? base + window_ : base;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(window_, size_ - pos_));
  TBX_TRY_VOID(read_exactly(fd_, next, want, pos_));
  current_ = next;
  filled_ = want;
  window_end_ = pos_ + want;
  return {};
}

}  // namespace tbx::io
