#include "pdf/writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>

#include "reader/rows.hpp"
#include "util/util.hpp"

extern char** environ;

namespace tbx::pdf::writer {

namespace {

constexpr std::string_view kProgram = "wkhtmltopdf";
constexpr std::string_view kFailed = "wkhtmltopdf failed: ";
// The character set is declared: without it the program reads the file as Latin-1 and renders
// every non-ASCII character as two or three wrong ones.
constexpr std::string_view kDocumentHead =
    "<html><head><meta charset=\"utf-8\"><style>\n"
    "        body { font-family: sans-serif; }\n"
    "        table { border-collapse: collapse; }\n"
    "        th, td { padding: 8px; border: 1px solid #ddd; }\n"
    "    </style></head><body><table>";

// A file created exclusively under a random name; removed when dropped.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // `dir`/`prefix` + `random` characters of [A-Za-z0-9] + `suffix`, opened with O_EXCL (so a
  // name that someone else took is never reused), mode 0600. Gives the open descriptor.
  static Result<std::pair<TempFile, int>> create(const std::string& dir, std::string_view prefix, int random,
                                                 std::string_view suffix) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 128; ++attempt) {
      unsigned char bytes[16];
      if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return Error::io_errno(errno);
      std::string path = dir;
      if (path.empty() || path.back() != '/') path.push_back('/');
      path.append(prefix);
      for (int i = 0; i < random; ++i) path.push_back(kAlphabet[bytes[i] % 62]);
      path.append(suffix);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        TempFile file;
        file.path_ = std::move(path);
        return std::pair<TempFile, int>(std::move(file), fd);
      }
      if (errno != EEXIST) return Error::io_errno(errno);
    }
    return Error::io_errno(EEXIST);
  }

 private:
  std::string path_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<std::string> temp_directory() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Error::io(ec.value(), ec.message());
  return dir.string();
}

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

struct RunResult {
  int status;  // from waitpid
  std::string error_output;
};

// Runs the program found on the search path with `args`, no input, and collects both outputs
// (standard output is read and dropped) until it ends.
Result<RunResult> run(std::string_view program, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error::io_errno(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error::io_errno(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::string name(program);
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::io_errno(rc);
  out_write.reset();
  err_write.reset();

  // Drain both pipes so that neither fills up and stalls the child.
  RunResult result{0, {}};
  char buf[8192];
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      if (i == 1) result.error_output.append(buf, static_cast<std::size_t>(n));
    }
  }
  while (::waitpid(pid, &result.status, 0) < 0) {
    if (errno != EINTR) return Error::io_errno(errno);
  }
  return result;
}

Result<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error::io_errno(errno);
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io_errno(errno);
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string margin_text(float margin) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, margin, std::chars_format::fixed);
  if (ec != std::errc()) return "inf";  // cannot happen for a float: 64 characters always suffice
  return std::string(buf, end);
}

std::vector<std::string> wkhtmltopdf_arguments(const Options& options, std::string_view html_path,
                                               std::string_view pdf_path) {
  const std::string margin = margin_text(options.margin);
  return {"--orientation", std::string(name(options.orientation)),
          "--page-size",   std::string(name(options.page_size)),
          "--margin-top",  margin,
          "--margin-right", margin,
          "--margin-bottom", margin,
          "--margin-left", margin,
          "--title",       "Tablori PDF",
          std::string(html_path), std::string(pdf_path)};
}

namespace {

// The whole table as one HTML document; the input is released when it returns.
Result<std::string> build_document(std::unique_ptr<tbx::reader::ValueReader> input) {
  TBX_TRY(auto rows, tbx::reader::into_rows(std::move(input)));
  std::string html(kDocumentHead);
  std::string scratch;
  html += "<thead><tr>";
  for (const auto& field : rows.fields()) {
    html += "<th>";
    TBX_TRY_VOID(util::write_value_html_escaped(html, scratch, tbx::reader::Value::string(field.name)));
    html += "</th>";
  }
  html += "</tr></thead><tbody>";
  const std::size_t width = rows.fields().size();
  tbx::reader::Row row;
  tbx::reader::Value value;  // reused from cell to cell
  for (;;) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    html += "<tr>";
    for (std::size_t i = 0; i < width; ++i) {
      TBX_TRY_VOID(row.take_field_value(value));
      html += "<td>";
      TBX_TRY_VOID(util::write_value_html_escaped(html, scratch, value));
      html += "</td>";
    }
    html += "</tr>";
  }
  html += "</tbody></table></body></html>";
  return html;
}

}  // namespace

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options) {
  TBX_TRY(std::string html, build_document(std::move(input)));

  TBX_TRY(const std::string dir, temp_directory());
  TBX_TRY(auto html_file, TempFile::create(dir, "tbx-html-", 5, ".html"));
  Fd html_fd(html_file.second);
  TBX_TRY(auto pdf_file, TempFile::create(dir, "tbx-pdf-", 6, ""));
  Fd(pdf_file.second).reset();
  TBX_TRY_VOID(io::write_all(html_fd.get(), html));
  html_fd.reset();
  html = {};

  TBX_TRY(auto ran, run(kProgram, wkhtmltopdf_arguments(options, html_file.first.path(), pdf_file.first.path())));
  if (!WIFEXITED(ran.status) || WEXITSTATUS(ran.status) != 0)
    return Error::custom(std::string(kFailed) + utf8_lossy(ran.error_output));

  // Opened afresh by name: the program may have replaced the file rather than written into it.
  TBX_TRY(const std::string pdf, read_file(pdf_file.first.path()));
  TBX_TRY_VOID(out.write(pdf));
  return out.flush();
}

}  // namespace tbx::pdf::writer
