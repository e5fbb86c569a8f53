#include "io/file_window.hpp"

#include <cstring>

#include <algorithm>

#include "io/byte_cursor.hpp"

namespace tbx::io {

Result<void> FileWindow::refill(std::size_t keep_from) {
  keep_from = std::min(keep_from, length_);
  const std::size_t kept = length_ - keep_from;
  if (kept != 0 && keep_from != 0) std::memmove(buffer_.data(), buffer_.data() + keep_from, kept);
  offset_ += keep_from;
  length_ = kept;
  // Room for at least as much again as is kept, so that a long unit is read in a number of
  // steps that grows with the logarithm of its length; never more than the rest of the file.
  const std::uint64_t rest = size_ - offset_;
  while (capacity_ < 2 * kept && capacity_ < rest) capacity_ *= 2;
  const auto room = static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(capacity_, rest), kept));
  if (buffer_.size() < room) buffer_.resize(room);
  const std::size_t want = room - kept;
  TBX_TRY_VOID(read_exactly(fd_, buffer_.data() + kept, want, offset_ + kept));
  length_ = kept + want;
  return {};
}

}  // namespace tbx::io
