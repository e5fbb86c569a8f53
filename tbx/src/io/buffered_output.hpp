// BufferedOutput: the 8192-byte buffer every writer writes its output file through.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace tbx::io {

// Every write to the file but the last is a multiple of kCapacity bytes at an offset that is a
// multiple of it: whole pages, each written once, which the kernel handles at a fraction of the
// cost of writes that start and end inside pages. Bytes handed over in runs of more than the
// buffer holds go to the file straight from where they lie, in one write with the buffered ones
// before them (a run of more pieces than one vectored write takes is cut between pieces). Room lent past the capacity (reserve) lies in a spill area of kSpill bytes; what
// is committed there moves to the front once the first kCapacity bytes are written.
class BufferedOutput {
 public:
  static constexpr std::size_t kCapacity = 8192;
  static constexpr std::size_t kSpill = kCapacity;

  // Takes ownership of an open, writable file descriptor.
  explicit BufferedOutput(int fd);
  // Creates or truncates `path` for writing.
  static Result<BufferedOutput> create(const std::string& path);
  BufferedOutput(BufferedOutput&& o) noexcept;
  BufferedOutput& operator=(BufferedOutput&& o) noexcept;
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;
  // Writes what is still buffered (errors ignored: a writer that wants them calls flush) and
  // closes the file.
  ~BufferedOutput();

  Result<void> write(std::string_view bytes) {
    if (len_ + bytes.size() <= kCapacity) {
      std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
      len_ += bytes.size();
      return {};
    }
    return write_slow(bytes);
  }
  Result<void> put(char c) {
    if (len_ >= kCapacity) {
      if (auto r = drain(); !r) return r;
    }
    buf_[len_++] = c;
    return {};
  }
  // The bytes of `pieces`, one after another, as write() of each would write them. What of
  // them reaches a multiple of kCapacity goes to the file in one vectored write with the
  // buffered bytes (so a few pieces many buffers long cost one system call, not one a buffer),
  // and the rest is buffered.
  Result<void> write_pieces(std::span<const std::string_view> pieces);
  // Room for `n` bytes (at most kCapacity) at the returned pointer; `commit` then adds the bytes
  // written there (at most `available()`), which may reach into the spill area.
  Result<char*> reserve(std::size_t n) {
    if (len_ + n > kCapacity) return reserve_slow(n);
    return buf_.get() + len_;
  }
  void commit(std::size_t n) { len_ += n; }
  // The room at hand: after reserve(n), at least n bytes from the pointer it gave.
  std::size_t available() const { return kCapacity + kSpill - len_; }
  // Room for `n` bytes within the capacity when the buffer has it without a write, else nullptr
  // (then call reserve): no Result to build per call in a writer's inner loop.
  char* room(std::size_t n) { return len_ + n <= kCapacity ? buf_.get() + len_ : nullptr; }
  // Writes the buffered bytes to the file.
  Result<void> flush();
  int fd() const { return fd_; }
  std::size_t buffered() const { return len_; }

 private:
  Result<void> write_slow(std::string_view bytes);
  Result<char*> reserve_slow(std::size_t n);
  // With at least kCapacity bytes buffered: writes the first kCapacity of them and moves the
  // rest (spilled bytes) to the front.
  Result<void> drain();
  Result<void> flush_buffer();
  // Writes bytes to the file and counts them towards the next writeback hint.
  Result<void> write_out(std::string_view bytes);
  void written(std::size_t n);
  static constexpr std::size_t kBatch = 1024;  // iovecs a writev takes (IOV_MAX)
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  static constexpr std::size_t kWritebackStep = std::size_t{8} << 20;
  std::size_t written_ = 0;         // bytes handed to the file so far
  std::size_t writeback_from_ = 0;  // where the writes not yet started towards the disk begin
};

// A growable memory sink with the same write interface.
class StringSink {
 public:
  explicit StringSink(std::string& s) : s_(&s) {}
  Result<void> write(std::string_view bytes) {
    s_->append(bytes);
    return {};
  }
  Result<void> put(char c) {
    s_->push_back(c);
    return {};
  }
  std::string& str() { return *s_; }

 private:
  std::string* s_;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace tbx::io
