#include "excel/writer.hpp"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "reader/rows.hpp"
#include "reader/value.hpp"
#include "util/util.hpp"

namespace tbx::excel::writer {
namespace {

using tbx::reader::Value;
using tbx::reader::ValueKind;

// The texts users see for the two sheet limits; other failures carry the library's own text.
Error excel_error(lxw_error e) {
  switch (e) {
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
      return Error::excel("Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
      return Error::excel("String exceeds Excel's limit of 32,767 characters.");
    default: return Error::excel(lxw_strerror(e));
  }
}

// A directory only this process can enter (mkdtemp: random name, created exclusively, mode
// 0700), so the workbook file inside it cannot be swapped or read by anyone else. Removed with
// its contents when dropped.
class PrivateDir {
 public:
  static Result<PrivateDir> create() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tbx-xlsx-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return Error::io_errno(errno);
    PrivateDir d;
    d.path_ = std::move(pattern);
    return d;
  }
  PrivateDir(PrivateDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    ::unlink(book().c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string book() const { return path_ + "/book.xlsx"; }

 private:
  PrivateDir() = default;
  std::string path_;
};

// Owns the workbook until it is closed (closing frees it).
struct WorkbookDeleter {
  void operator()(lxw_workbook* w) const { lxw_workbook_free(w); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

// Sets one cell. `text` is the reused buffer the library reads NUL-terminated texts from.
class CellWriter {
 public:
  explicit CellWriter(lxw_worksheet* sheet) : sheet_(sheet) {}

  Result<void> text(lxw_row_t row, lxw_col_t col, std::string_view s) {
    // An empty text sets no cell, whatever the position.
    if (s.empty()) return {};
    text_.assign(s);
    return check(worksheet_write_string(sheet_, row, col, text_.c_str(), nullptr));
  }

  Result<void> value(lxw_row_t row, lxw_col_t col, const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: return text(row, col, {});
      case ValueKind::Bool: return check(worksheet_write_boolean(sheet_, row, col, v.as_bool() ? 1 : 0, nullptr));
      case ValueKind::String: return text(row, col, v.as_string());
      case ValueKind::Int: return number(row, col, static_cast<double>(v.as_int()));
      case ValueKind::Float:
        // A sheet has no number cell for NaN or the infinities (the library would write a
        // value Excel rejects as corrupt), so they are kept as their texts.
        if (!std::isfinite(v.as_float())) break;
        return number(row, col, v.as_float());
      default: break;
    }
    scratch_.clear();
    TBX_TRY_VOID(util::write_value(scratch_, v));
    return text(row, col, scratch_);
  }

 private:
  Result<void> number(lxw_row_t row, lxw_col_t col, double d) {
    return check(worksheet_write_number(sheet_, row, col, d, nullptr));
  }
  static Result<void> check(lxw_error e) {
    if (e == LXW_NO_ERROR) return {};
    return excel_error(e);
  }

  lxw_worksheet* sheet_;
  std::string text_;
  std::string scratch_;
};

// Copies the finished workbook file to the output.
Result<void> copy_file(const std::string& path, io::BufferedOutput& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::io_errno(errno);
  std::string buf(1 << 16, '\0');
  Result<void> r;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r = Error::io_errno(errno);
      break;
    }
    if (n == 0) break;
    r = out.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (!r) break;
  }
  ::close(fd);
  return r;
}

}  // namespace

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options&) {
  TBX_TRY(tbx::reader::RowIterator rows, tbx::reader::into_rows(std::move(reader)));
  TBX_TRY(PrivateDir dir, PrivateDir::create());
  const std::string book = dir.book();

  // Constant-memory mode streams each finished row to a temporary file: a million rows take a
  // few megabytes instead of hundreds. Rows are written strictly in order, as that mode needs.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(dir.path().c_str());
  WorkbookPtr workbook(workbook_new_opt(book.c_str(), &options));
  if (!workbook) return Error::excel("Failed to create the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
  if (!sheet) return Error::excel("Failed to add the worksheet");

  CellWriter cells(sheet);
  const auto& fields = rows.fields();
  for (std::size_t c = 0; c < fields.size(); ++c) {
    // Past the last column the library refuses the cell; the column number is clamped so it
    // does not wrap around.
    const auto col = static_cast<lxw_col_t>(std::min<std::size_t>(c, LXW_COL_MAX));
    TBX_TRY_VOID(cells.text(0, col, fields[c].name));
  }

  tbx::reader::Row row;
  Value v;
  std::uint64_t r = 1;
  for (;;) {
    TBX_TRY(const bool more, rows.next(row));
    if (!more) break;
    const auto sheet_row = static_cast<lxw_row_t>(std::min<std::uint64_t>(r, LXW_ROW_MAX));
    for (std::size_t c = 0; c < fields.size(); ++c) {
      TBX_TRY_VOID(row.take_field_value(v));
      const auto col = static_cast<lxw_col_t>(std::min<std::size_t>(c, LXW_COL_MAX));
      TBX_TRY_VOID(cells.value(sheet_row, col, v));
    }
    ++r;
  }

  // Closing writes the package and frees the workbook, whatever the outcome.
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) return excel_error(closed);
  TBX_TRY_VOID(copy_file(book, out));
  return out.flush();
}

}  // namespace tbx::excel::writer
