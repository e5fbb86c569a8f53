// A byte reader with a 64-bit position, over bytes in memory or over an open file.
//
// Over a file it reads with pread() into two windows of its own, filled in turn. On the virtual
// machines we run on, the first touch of each page of a mapping costs a trip to the host, and a
// pass that releases the pages behind it (to keep a large file from staying resident) pays that
// again on the next pass; copying the same bytes out of the page cache through a small window
// that stays mapped costs a fraction of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "error/error.hpp"

namespace tbx::io {

class ByteCursor {
 public:
  static constexpr std::size_t kWindow = 256u << 10;

  ByteCursor() = default;
  explicit ByteCursor(std::string_view bytes, std::uint64_t position = 0)
      : bytes_(bytes), size_(bytes.size()), pos_(std::min<std::uint64_t>(position, bytes.size())) {}
  // Over the first `size` bytes of the file open as `fd` (not owned, kept open by the caller for
  // as long as the cursor reads), read through two windows of `window` bytes each.
  ByteCursor(int fd, std::uint64_t size, std::uint64_t position, std::size_t window = kWindow)
      : fd_(fd), window_(std::max<std::size_t>(window, 1)), size_(size), pos_(std::min(position, size)) {
    window_end_ = pos_;
  }

  ByteCursor(ByteCursor&&) noexcept = default;
  ByteCursor& operator=(ByteCursor&&) noexcept = default;

  // Copies up to buf.size() bytes; 0 at the end.
  Result<std::size_t> read(std::span<char> buf) {
    TBX_TRY(std::string_view v, read_view(buf.size()));
    if (!v.empty()) std::memcpy(buf.data(), v.data(), v.size());
    return v.size();
  }
  // The next up to `max` bytes without copying them; empty at the end. Over a file they are
  // fewer where a window ends, and stay valid through the next call too (the window after is
  // the other one).
  Result<std::string_view> read_view(std::size_t max) {
    if (fd_ < 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - pos_));
      std::string_view v = bytes_.substr(static_cast<std::size_t>(pos_), n);
      pos_ += n;
      return v;
    }
    if (pos_ == size_ || max == 0) return std::string_view{};
    if (pos_ == window_end_) TBX_TRY_VOID(fill());  // the window is used up
    const std::size_t in_window = static_cast<std::size_t>(window_end_ - pos_);
    const std::size_t n = std::min(max, in_window);
    std::string_view v(current_ + (filled_ - in_window), n);
    pos_ += n;
    return v;
  }

  // Whether `piece` lies in the bytes this cursor hands out itself (rather than in a copy made
  // elsewhere): such a piece stays valid through the next read_view.
  bool holds(std::string_view piece) const {
    auto within = [&](const char* base, std::size_t n) {
      return base != nullptr && piece.data() >= base && piece.data() + piece.size() <= base + n;
    };
    if (fd_ < 0) return within(bytes_.data(), bytes_.size());
    return within(windows_.get(), 2 * window_);
  }

  // Whether reading the next `n` bytes may fill a window again. A fill overwrites the window
  // read before the current one, so pieces handed out from that one no longer stand afterwards
  // (those of the current window still do, through one more fill). Never over bytes in memory.
  bool may_fill(std::size_t n) const { return fd_ >= 0 && pos_ < size_ && window_end_ - pos_ < n; }

  std::uint64_t position() const { return pos_; }
  void seek(std::uint64_t position) {
    pos_ = std::min(position, size_);
    window_end_ = pos_;  // nothing read before is handed out again
    filled_ = 0;
  }

 private:
  // The next window's bytes, from pos_.
  Result<void> fill();

  std::string_view bytes_;
  int fd_ = -1;
  std::size_t window_ = 0;
  std::unique_ptr<char[]> windows_;  // two windows, one after the other
  const char* current_ = nullptr;    // the window being read
  std::size_t filled_ = 0;           // bytes in it
  std::uint64_t window_end_ = 0;     // file position just after them: where the next fill reads
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

// Reads n bytes of `fd` at `offset` into `out`, retrying short reads and EINTR; a file that ends
// before them is an IoError, since the length taken at opening said they were there.
Result<void> read_exactly(int fd, char* out, std::size_t n, std::uint64_t offset);

}  // namespace tbx::io
