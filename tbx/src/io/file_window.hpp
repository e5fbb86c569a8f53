// The bytes of a file read front to back into one buffer that holds what its reader still
// needs: each refill drops the bytes before a given place, moves the rest to the front and reads
// on after them, the buffer growing when what is kept fills half of it. For readers whose unit
// (a JSON value, say) has no bound on its length and must lie whole in memory to be read; see
// ByteCursor for why this beats reading the mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace tbx::io {

class FileWindow {
 public:
  static constexpr std::size_t kInitial = 256u << 10;

  // Over the first `size` bytes of the file open as `fd` (not owned), from its start.
  FileWindow(int fd, std::uint64_t size, std::size_t initial = kInitial)
      : fd_(fd), size_(size), capacity_(initial == 0 ? 1 : initial) {}

  // The bytes at hand: the file's bytes from offset() on.
  std::string_view view() const { return {buffer_.data(), length_}; }
  std::uint64_t offset() const { return offset_; }
  // Whether the bytes at hand reach the end of the file.
  bool at_end() const { return offset_ + length_ == size_; }

  // Drops view()[0, keep_from) and reads on after the rest; nothing to do at the end. Afterwards
  // view() starts with the bytes that were at keep_from.
  Result<void> refill(std::size_t keep_from);
  // Back to the start of the file, nothing at hand.
  void restart() {
    offset_ = 0;
    length_ = 0;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::size_t capacity_;
  std::string buffer_;  // capacity_ bytes once first read into; the first length_ hold data
  std::size_t length_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace tbx::io
