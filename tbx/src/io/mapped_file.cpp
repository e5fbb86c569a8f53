#include "io/mapped_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tbx::io {
namespace {

// Closes the descriptor when the scope ends unless it was kept.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int keep() { return std::exchange(fd, -1); }
};

}  // namespace

Result<MappedFile> MappedFile::open(const std::string& path, Handle handle) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::io_errno(errno);
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::io_errno(errno);
  // Only regular files can be mapped; say what is wrong instead of mmap's "No such device".
  if (S_ISDIR(st.st_mode)) return Error::io_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::io_errno(ENODEV);
  auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return MappedFile();
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return Error::io_errno(errno);
  // Readers go front to back: read ahead eagerly, drop what was read first.
  (void)::madvise(p, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const char*>(p), size, handle == Handle::Keep ? closer.keep() : -1);
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), fd_(std::exchange(o.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    unmap();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::release(std::uint64_t begin, std::uint64_t end) const {
  if (!data_) return;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  begin = std::min<std::uint64_t>(begin, size_) / page * page;
  end = std::min<std::uint64_t>(end, size_) / page * page;
  if (end > begin)
    (void)::madvise(const_cast<char*>(data_) + begin, static_cast<std::size_t>(end - begin), MADV_DONTNEED);
}

void MappedFile::unmap() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

}  // namespace tbx::io
