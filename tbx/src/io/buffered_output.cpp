#include "io/buffered_output.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tbx::io {

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io_errno(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// Writes all of `parts` to `fd` with writev, retrying short writes and EINTR.
Result<void> writev_all(int fd, iovec* parts, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io_errno(errno);
    }
    // Past what was written: the parts written whole dropped, the first one left cut.
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return {};
}

}  // namespace

BufferedOutput::BufferedOutput(int fd) : fd_(fd), buf_(new char[kCapacity + kSpill]()) {}

Result<BufferedOutput> BufferedOutput::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::io_errno(errno);
  return BufferedOutput(fd);
}

BufferedOutput::BufferedOutput(BufferedOutput&& o) noexcept
    : fd_(o.fd_), buf_(std::move(o.buf_)), len_(o.len_), written_(o.written_), writeback_from_(o.writeback_from_) {
  o.fd_ = -1;
  o.len_ = 0;
}

BufferedOutput& BufferedOutput::operator=(BufferedOutput&& o) noexcept {
  if (this != &o) {
    this->~BufferedOutput();
    new (this) BufferedOutput(std::move(o));
  }
  return *this;
}

BufferedOutput::~BufferedOutput() {
  if (fd_ >= 0) {
    (void)flush_buffer();
    ::close(fd_);
  }
}

Result<void> BufferedOutput::flush_buffer() {
  if (len_ == 0) return {};
  auto r = write_out(std::string_view(buf_.get(), len_));
  len_ = 0;  // what failed to be written is dropped, as a failed write leaves it
  return r;
}

Result<void> BufferedOutput::write_out(std::string_view bytes) {
  TBX_TRY_VOID(write_all(fd_, bytes));
  written(bytes.size());
  return {};
}

void BufferedOutput::written(std::size_t n) {
  written_ += n;
  if (written_ - writeback_from_ >= kWritebackStep) {
    // Start the disk writes of what is behind us now rather than leave it all for later: a file
    // that was truncated is flushed whole when it is closed (ext4 does so), which would
    // otherwise stall the end of a large output. A hint only: pipes and devices refuse it.
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                            static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
}

Result<void> BufferedOutput::flush() { return flush_buffer(); }

Result<void> BufferedOutput::drain() {
  auto r = write_out(std::string_view(buf_.get(), kCapacity));
  // What failed to be written is dropped, as a failed write leaves it.
  len_ -= kCapacity;
  std::memmove(buf_.get(), buf_.get() + kCapacity, len_);
  return r;
}

Result<void> BufferedOutput::write_slow(std::string_view bytes) {
  if (len_ >= kCapacity) TBX_TRY_VOID(drain());
  // The buffer filled up and written, then whole buffers' worth straight from the bytes, then
  // the rest kept: the file offset stays a multiple of the capacity.
  std::size_t fill = std::min(kCapacity - len_, bytes.size());
  std::memcpy(buf_.get() + len_, bytes.data(), fill);
  len_ += fill;
  bytes.remove_prefix(fill);
  if (len_ < kCapacity) return {};
  TBX_TRY_VOID(drain());
  const std::size_t whole = bytes.size() - bytes.size() % kCapacity;
  if (whole != 0) {
    TBX_TRY_VOID(write_out(bytes.substr(0, whole)));
    bytes.remove_prefix(whole);
  }
  std::memcpy(buf_.get(), bytes.data(), bytes.size());
  len_ = bytes.size();
  return {};
}

Result<void> BufferedOutput::write_pieces(std::span<const std::string_view> pieces) {
  std::size_t total = len_;
  for (std::string_view piece : pieces) total += piece.size();
  const std::size_t whole = total - total % kCapacity;
  // The buffered bytes and then the pieces, up to `whole` bytes in all, in batches of as many
  // as one call takes.
  iovec batch[kBatch];
  std::size_t in_batch = 0;
  std::size_t taken = 0;  // bytes of them put into batches so far
  auto send = [&]() -> Result<void> {
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < in_batch; ++k) bytes += batch[k].iov_len;
    auto r = writev_all(fd_, batch, in_batch);
    in_batch = 0;
    if (r) written(bytes);
    return r;
  };
  auto take = [&](const char* data, std::size_t n) -> Result<void> {
    n = std::min(n, whole - taken);
    if (n == 0) return {};
    if (in_batch == kBatch) TBX_TRY_VOID(send());
    batch[in_batch++] = {const_cast<char*>(data), n};
    taken += n;
    return {};
  };
  Result<void> sent;
  if (whole != 0) {
    sent = take(buf_.get(), len_);
    for (std::size_t k = 0; k < pieces.size() && sent && taken < whole; ++k)
      sent = take(pieces[k].data(), pieces[k].size());
    if (sent && in_batch != 0) sent = send();
  }
  // What lies past `whole` is buffered: the rest of the buffered bytes, moved to the front, and
  // then of the pieces. What failed to be written is dropped, as a failed write leaves it.
  std::size_t kept = 0;
  if (len_ > whole) {
    std::memmove(buf_.get(), buf_.get() + whole, len_ - whole);
    kept = len_ - whole;
  }
  std::size_t at = len_;  // where in the whole run (buffered bytes first) the next piece starts
  for (std::string_view piece : pieces) {
    const std::size_t skip = at < whole ? std::min(piece.size(), whole - at) : 0;
    if (piece.size() > skip) std::memcpy(buf_.get() + kept, piece.data() + skip, piece.size() - skip);
    kept += piece.size() - skip;
    at += piece.size();
  }
  len_ = kept;
  return sent;
}

Result<char*> BufferedOutput::reserve_slow(std::size_t) {
  // The piece is at most kCapacity: after the drain it fits with the spill area.
  if (len_ >= kCapacity) TBX_TRY_VOID(drain());
  return buf_.get() + len_;
}

}  // namespace tbx::io
