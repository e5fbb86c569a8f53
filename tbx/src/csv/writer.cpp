#include "csv/writer.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "csv/scan.hpp"
#include "reader/rows.hpp"
#include "util/util.hpp"

namespace tbx::csv::writer {

namespace {

// Field and record layout over the output file; the write errors of the file become CsvError.
class FieldWriter {
 public:
  FieldWriter(io::BufferedOutput& out, std::uint8_t delimiter)
      : out_(out), delimiter_(static_cast<char>(delimiter)), special_({delimiter_, '"', '\r', '\n'}) {}

  Result<void> field(std::string_view text) {
    const bool separated = fields_ != 0;
    ++fields_;
    first_empty_ = fields_ == 1 && text.empty();
    const std::size_t n = text.size();
    if (n + 1 + ByteSet<4>::kPadding <= io::BufferedOutput::kCapacity) {
      // The common case: the delimiter and the text copied into the buffer in one step, then
      // looked at there, where the bytes after them may be read too. A text that needs quotes
      // is not committed and is written again below.
      TBX_TRY(char* p, csv_error(out_.reserve(n + 1 + ByteSet<4>::kPadding)));
      if (separated) *p++ = delimiter_;
      std::memcpy(p, text.data(), n);
      if (!special_.any_padded(p, n)) {
        out_.commit(n + (separated ? 1 : 0));
        return {};
      }
    } else if (!needs_quotes(text)) {
      if (separated) TBX_TRY_VOID(csv_error(out_.put(delimiter_)));
      return csv_error(out_.write(text));
    }
    // Quoted.
    if (separated) TBX_TRY_VOID(csv_error(out_.put(delimiter_)));
    TBX_TRY_VOID(csv_error(out_.put('"')));
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '"') continue;
      // The quote is written twice: once closing the run, once starting the next.
      TBX_TRY_VOID(csv_error(out_.write(text.substr(start, i + 1 - start))));
      start = i;
    }
    TBX_TRY_VOID(csv_error(out_.write(text.substr(start))));
    return csv_error(out_.put('"'));
  }

  // An Int or Float whose text needs no quotes (numbers_plain), rendered straight into the buffer.
  Result<void> plain_number(const tbx::reader::Value& v) {
    const bool separated = fields_ != 0;
    ++fields_;
    first_empty_ = false;  // never empty
    TBX_TRY(char* p, csv_error(out_.reserve(util::kNumberTextMax + 1)));
    if (separated) *p++ = delimiter_;
    out_.commit(util::format_number(p, v) + (separated ? 1 : 0));
    return {};
  }
  // Whether number texts (digits, "-", ".", "NaN", "inf") can be written with plain_number.
  bool numbers_plain() const { return std::string_view("0123456789-.NaNinf").find(delimiter_) == std::string_view::npos; }

  Result<void> end_record() {
    if (fields_ == 0 || (fields_ == 1 && first_empty_)) TBX_TRY_VOID(csv_error(out_.write("\"\"")));
    fields_ = 0;
    return csv_error(out_.put('\n'));
  }

 private:
  bool needs_quotes(std::string_view text) const {
    return special_.find(text) != text.size();
  }
  template <class T>
  static Result<T> csv_error(Result<T> r) {
    if (r) return r;
    return Error::csv(r.error().display());
  }

  io::BufferedOutput& out_;
  char delimiter_;
  ByteSet<4> special_;  // bytes that make a field quoted
  std::size_t fields_ = 0;
  bool first_empty_ = false;
};

}  // namespace

Result<void> write(io::BufferedOutput out, tbx::reader::ValueReaderPtr reader, std::uint8_t delimiter) {
  TBX_TRY(tbx::reader::RowIterator rows, tbx::reader::into_rows(std::move(reader)));
  FieldWriter w(out, delimiter);
  for (const tbx::reader::Field& f : rows.fields()) TBX_TRY_VOID(w.field(f.name));
  TBX_TRY_VOID(w.end_record());

  const std::size_t width = rows.fields().size();
  tbx::reader::Row row;
  char number[util::kNumberTextMax];
  const bool numbers_plain = w.numbers_plain();
  std::string scratch;
  while (true) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    for (std::size_t i = 0; i < width; ++i) {
      TBX_TRY(const tbx::reader::Value* value, row.next_field_value());
      switch (value->kind()) {
        case tbx::reader::ValueKind::String:
          // A String's text form is its text: no copy needed.
          TBX_TRY_VOID(w.field(value->as_string()));
          break;
        case tbx::reader::ValueKind::Int:
        case tbx::reader::ValueKind::Float:
          if (numbers_plain) {
            TBX_TRY_VOID(w.plain_number(*value));
          } else {
            TBX_TRY_VOID(w.field(std::string_view(number, util::format_number(number, *value))));
          }
          break;
        default:
          scratch.clear();
          TBX_TRY_VOID(util::write_value(scratch, *value));
          TBX_TRY_VOID(w.field(scratch));
      }
    }
    TBX_TRY_VOID(w.end_record());
  }
  return out.flush();
}

}  // namespace tbx::csv::writer
