// A read-only memory mapping of a whole input file, and on request the open file too, for reading
// it front to back through a ByteCursor (see there for why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace tbx::io {

class MappedFile {
 public:
  enum class Handle : std::uint8_t { Close, Keep };
  // Opens `path` read-only and maps all of it. The file handle is closed before returning, or
  // with Handle::Keep stays open as long as the mapping (an empty file keeps neither). On failure
  // nothing is left open. Failures are IoErrors carrying the operating system's error.
  static Result<MappedFile> open(const std::string& path, Handle handle = Handle::Close);

  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view view() const { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }
  std::size_t size() const { return size_; }
  // The open file, or -1 when it was closed or nothing is mapped.
  int fd() const { return fd_; }

  // Gives the pages of bytes [begin, end) back to the system, rounded down to whole pages.
  // Reading them again is still correct (they fault in from the file); reading front to back
  // and releasing behind keeps the resident part of the mapping small whatever the file's size.
  void release(std::uint64_t begin, std::uint64_t end) const;

 private:
  MappedFile(const char* data, std::size_t size, int fd) : data_(data), size_(size), fd_(fd) {}
  void unmap();
  const char* data_ = nullptr;  // null for an empty file (nothing is mapped)
  std::size_t size_ = 0;
  int fd_ = -1;
};

}  // namespace tbx::io
