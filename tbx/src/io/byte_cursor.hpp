// A byte reader over bytes in memory (the mapped input), with a 64-bit position.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "error/error.hpp"

namespace tbx::io {

class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::string_view bytes, std::uint64_t position = 0)
      : bytes_(bytes), pos_(std::min<std::uint64_t>(position, bytes.size())) {}

  // Copies up to buf.size() bytes; 0 at the end.
  Result<std::size_t> read(std::span<char> buf) {
    auto v = read_view(buf.size());
    if (!v.empty()) std::memcpy(buf.data(), v.data(), v.size());
    return v.size();
  }
  // The next up to `max` bytes without copying them; empty at the end.
  std::string_view read_view(std::size_t max) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max, bytes_.size() - pos_));
    std::string_view v = bytes_.substr(static_cast<std::size_t>(pos_), n);
    pos_ += n;
    return v;
  }

  std::uint64_t position() const { return pos_; }
  void seek(std::uint64_t position) { pos_ = std::min<std::uint64_t>(position, bytes_.size()); }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace tbx::io
