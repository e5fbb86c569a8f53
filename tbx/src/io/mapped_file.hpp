// A read-only memory mapping of a whole input file.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace tbx::io {

class MappedFile {
 public:
  // Opens `path` read-only, maps all of it and closes the file handle before returning, on every
  // path. Failures are IoErrors carrying the operating system's error.
  static Result<MappedFile> open(const std::string& path);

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

  // Gives the pages of bytes [begin, end) back to the system, rounded down to whole pages.
  // Reading them again is still correct (they fault in from the file); reading front to back
  // and releasing behind keeps the resident part of the mapping small whatever the file's size.
  void release(std::uint64_t begin, std::uint64_t end) const;

 private:
  MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
  void unmap();
  const char* data_ = nullptr;  // null for an empty file (nothing is mapped)
  std::size_t size_ = 0;
};

}  // namespace tbx::io
