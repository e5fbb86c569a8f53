#include "csv/writer.hpp"

#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "csv/as_read.hpp"
#include "csv/cell_kind.hpp"
#include "csv/reader.hpp"
#include "csv/scan.hpp"
#include "reader/rows.hpp"
#include "reader/value.hpp"
#include "util/util.hpp"

namespace tbx::csv::writer {

namespace {

// A write error of the output file as the CSV writer reports it.
template <class T>
Result<T> csv_error(Result<T> r) {
  if (r) return r;
  return Error::csv(r.error().display());
}

// Field and record layout over the output file; the write errors of the file become CsvError.
class FieldWriter {
 public:
  FieldWriter(io::BufferedOutput& out, std::uint8_t delimiter)
      : out_(out),
        delimiter_(static_cast<char>(delimiter)),
        quote_(delimiter_),
        numbers_plain_(std::string_view("0123456789-.NaNinf").find(delimiter_) == std::string_view::npos) {}

  Result<void> field(std::string_view text) {
    const std::size_t separated = fields_ != 0 ? 1 : 0;
    ++fields_;
    first_empty_ = fields_ == 1 && text.empty();
    const std::size_t n = text.size();
    if (n < io::BufferedOutput::kCapacity) {
      // The common case: the delimiter and the text copied into the buffer in one step, looked
      // at on the way. A text that needs quotes is not committed and is written again below.
      char* p = out_.room(n + 1);
      if (p == nullptr) {
        TBX_TRY(char* q, flush_for(n + 1));
        p = q;
      }
      *p = delimiter_;
      if (!quote_.copy_and_check(p + separated, text)) {
        out_.commit(n + separated);
        return {};
      }
    } else if (!quote_.any(text)) {
      if (separated) TBX_TRY_VOID(csv_error(out_.put(delimiter_)));
      return csv_error(out_.write(text));
    }
    // Quoted.
    if (separated) TBX_TRY_VOID(csv_error(out_.put(delimiter_)));
    TBX_TRY_VOID(csv_error(out_.put('"')));
    std::size_t start = 0;
    for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
      // The quote is written twice: once closing the run, once starting the next.
      TBX_TRY_VOID(csv_error(out_.write(text.substr(start, i + 1 - start))));
      start = i;
    }
    TBX_TRY_VOID(csv_error(out_.write(text.substr(start))));
    return csv_error(out_.put('"'));
  }

  // field(text) when the buffer has room for it and it needs no quotes, which is most fields:
  // inline, with nothing to report. False (nothing written) sends the text to field().
  [[gnu::always_inline]] bool field_in_room(std::string_view text) {
    const std::size_t separated = fields_ != 0 ? 1 : 0;
    char* p = out_.room(text.size() + 1);
    if (p == nullptr) return false;
    *p = delimiter_;
    if (quote_.copy_and_check(p + separated, text)) return false;
    out_.commit(text.size() + separated);
    first_empty_ = fields_ == 0 && text.empty();
    ++fields_;
    return true;
  }

  // An Int or Float whose text needs no quotes (numbers_plain), rendered straight into the buffer.
  Result<void> plain_number(const tbx::reader::Value& v) {
    const std::size_t separated = fields_ != 0 ? 1 : 0;
    ++fields_;
    first_empty_ = false;  // never empty
    char* p = out_.room(util::kNumberTextMax + 1);
    if (p == nullptr) {
      TBX_TRY(char* q, flush_for(util::kNumberTextMax + 1));
      p = q;
    }
    *p = delimiter_;
    out_.commit(util::format_number(p + separated, v) + separated);
    return {};
  }
  // Whether number texts (digits, "-", ".", "NaN", "inf") can be written with plain_number.
  bool numbers_plain() const { return numbers_plain_; }

  // A whole record laid out already, its fields joined by the delimiter and none holding a '"',
  // with the line feed: true when the buffer has room for it, which it is copied into in one pass
  // that looks for a '"' on the way. False (nothing written) when there is a '"' or no room.
  [[gnu::always_inline]] bool line_in_room(std::string_view fields) {
    const std::size_t n = fields.size();
    char* p = out_.room(n + 1);
    if (p == nullptr) return false;
#if defined(__SSE2__)
    if (n >= 16) {
      const __m128i quote = _mm_set1_epi8('"');
      const char* src = fields.data();
      __m128i hit = _mm_setzero_si128();
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
      }
      if (i < n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
      }
      if (_mm_movemask_epi8(hit) != 0) return false;
    } else
#endif
    {
      if (std::memchr(fields.data(), '"', n) != nullptr) return false;
      std::memcpy(p, fields.data(), n);
    }
    p[n] = '\n';
    out_.commit(n + 1);
    fields_ = 0;
    return true;
  }

  // Whether field() quotes this text.
  bool needs_quotes(std::string_view text) const { return quote_.any(text); }

  // A line laid out already, with its line feed (when line_in_room does not apply).
  Result<void> line(std::string_view fields) {
    fields_ = 0;
    if (char* p = out_.room(fields.size() + 1)) {
      std::memcpy(p, fields.data(), fields.size());
      p[fields.size()] = '\n';
      out_.commit(fields.size() + 1);
      return {};
    }
    TBX_TRY_VOID(csv_error(out_.write(fields)));
    return csv_error(out_.put('\n'));
  }

  Result<void> end_record() {
    if (fields_ == 0 || (fields_ == 1 && first_empty_)) TBX_TRY_VOID(csv_error(out_.write("\"\"")));
    fields_ = 0;
    if (char* p = out_.room(1)) {
      *p = '\n';
      out_.commit(1);
      return {};
    }
    return csv_error(out_.put('\n'));
  }

 private:
  // Room for n bytes once the buffer is flushed (out of line: the callers' loop has room most
  // of the time and builds no Result then).
  [[gnu::noinline]] Result<char*> flush_for(std::size_t n) { return csv_error(out_.reserve(n)); }
  io::BufferedOutput& out_;
  char delimiter_;
  QuoteBytes quote_;
  bool numbers_plain_;
  std::size_t fields_ = 0;
  bool first_empty_ = false;
};

// The input passed through, gathered while it stands where it was read: its runs between the
// zeros left out go to the file in one write per window of input, not through the buffer in
// pieces. Anything else written to the output goes after settle().
class Gathered {
 public:
  explicit Gathered(io::BufferedOutput& out) : out_(out) { pieces_.reserve(kMax); }

  Result<void> piece(std::string_view bytes, bool lasting) {
    if (!lasting) {
      TBX_TRY_VOID(settle());
      return csv_error(out_.write(bytes));
    }
    if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == bytes.data()) {
      pieces_.back() = {pieces_.back().data(), pieces_.back().size() + bytes.size()};
      return {};
    }
    if (pieces_.size() == kMax) TBX_TRY_VOID(settle());
    pieces_.push_back(bytes);
    return {};
  }
  Result<void> settle() {
    if (pieces_.empty()) return {};
    auto r = out_.write_pieces(pieces_);
    pieces_.clear();
    return csv_error(r);
  }

 private:
  static constexpr std::size_t kMax = 1023;  // with the buffered bytes, what one writev takes
  io::BufferedOutput& out_;
  std::vector<std::string_view> pieces_;
};

// Input passed over: nothing written, but what is gathered is written before it may go.
struct Skipped {
  Gathered& gathered;
  Result<void> piece(std::string_view, bool) { return {}; }
  Result<void> settle() { return gathered.settle(); }
};

// One value as one field: its text form.
[[gnu::always_inline]] inline Result<void> value_field(FieldWriter& w, const tbx::reader::Value& value, std::string& scratch) {
  switch (value.kind()) {
    case tbx::reader::ValueKind::String:
      // A String's text form is its text: no copy needed.
      if (w.field_in_room(value.as_string())) return {};
      return w.field(value.as_string());
    case tbx::reader::ValueKind::Int:
    case tbx::reader::ValueKind::Float:
      if (w.numbers_plain()) return w.plain_number(value);
      {
        char number[util::kNumberTextMax];
        return w.field(std::string_view(number, util::format_number(number, value)));
      }
    case tbx::reader::ValueKind::Bool: return w.field(value.as_bool() ? "true" : "false");
    default:
      scratch.clear();
      TBX_TRY_VOID(util::write_value(scratch, value));
      return w.field(scratch);
  }
}

// Whether a non-empty unquoted cell of a column is written as it stands (quotes aside): no white
// space to trim, and a text or a number whose text form it is.
[[gnu::always_inline]] inline bool unquoted_as_read(std::string_view cell, csv::reader::Reader::Fill fill) {
  using Fill = csv::reader::Reader::Fill;
  if (!untrimmed(cell)) return false;
  switch (fill) {
    case Fill::Text: return true;
    case Fill::Int: return printed_as_read(cell, false);
    case Fill::Float: return printed_as_read(cell, true);
    case Fill::Coerce: return false;
  }
  return false;
}

// Whether a record read in place, quoted cells and all, is as it stands in the input its own
// output line, with the delimiters agreeing: each unquoted cell as unquoted_as_read asks and
// without a quote (which would need quotes), each quoted one a text that needs them (written
// quoted the same way, its quotes doubled), one delimiter between each two, and nothing else in
// the record.
bool quoted_line_as_read(const Record& record, const std::vector<csv::reader::Reader::Fill>& fills,
                         const FieldWriter& w, char delimiter) {
  using Fill = csv::reader::Reader::Fill;
  const std::string_view raw = record.raw();
  const char* at = raw.data();
  const char* const end = raw.data() + raw.size();
  const std::size_t width = fills.size();
  for (std::size_t i = 0; i < width; ++i) {
    const std::string_view cell = record[i];
    if (at < end && *at == '"') {
      if (fills[i] != Fill::Text || cell.empty() || !untrimmed(cell) || !w.needs_quotes(cell)) return false;
      at += cell.size() + quotes_in(cell) + 2;
    } else {
      if (cell.data() != at) return false;
      if (!cell.empty() && (!unquoted_as_read(cell, fills[i]) || (fills[i] == Fill::Text && w.needs_quotes(cell))))
        return false;
      at += cell.size();
    }
    if (i + 1 < width) {
      if (at >= end || *at != delimiter) return false;
      ++at;
    }
  }
  return at == end;
}

// Whether every cell of a plain record of one cell per column is written as it stands, the
// caller looking for quotes in the whole line. (A lone empty cell is not, being written as "".)
bool line_as_read(const Record& record, const std::vector<csv::reader::Reader::Fill>& fills) {
  const std::size_t width = fills.size();
  for (std::size_t i = 0; i < width; ++i) {
    const std::string_view cell = record[i];
    if (cell.empty()) {
      if (width == 1) return false;
      continue;
    }
    if (!unquoted_as_read(cell, fills[i])) return false;
  }
  return true;
}

// Straight from the CSV reader's records: a cell whose value would be printed as the cell's
// own text is copied as it stands, with no value built; every other cell is converted as the
// reader's next() converts it and printed as a row would lend it. Where the reader's schema pass
// found the records that are their own output lines, the input between the others is passed
// through without being read as records. Same bytes, same errors.
Result<void> write_cells(io::BufferedOutput& out, FieldWriter& w, csv::reader::Reader& reader, std::uint8_t delimiter) {
  using Fill = csv::reader::Reader::Fill;
  const std::vector<tbx::reader::Field>& fields = reader.fields();
  const std::size_t width = fields.size();
  // Per column of the record being written: the text to copy, or (converted) the value.
  std::vector<std::string_view> texts(width);
  std::vector<std::uint8_t> converted(width, 0);
  std::vector<tbx::reader::Value> values(width);
  std::vector<Fill> fills(width);
  for (std::size_t i = 0; i < width; ++i) fills[i] = reader.fill(i);
  // A plain record (see Record::plain) whose every cell is copied untrimmed is, delimiters
  // included, its own output line when the delimiters agree and no cell needs quotes, which
  // only a '"' inside a cell could ask for then. (A lone empty cell is written as "".)
  const bool lines_kept = delimiter == reader.delimiter() && delimiter != '"' && delimiter != '\r' &&
                          delimiter != '\n';
  std::string scratch;
  // One record of the reader's, written.
  auto write_record = [&](const Record* record) -> Result<void> {
    const std::size_t n = std::min(record->size(), width);
    // Most records are written as read: told in one look at each cell, with nothing kept.
    if (lines_kept && record->size() == width) {
      if (record->plain()) {
        if (line_as_read(*record, fills)) {
          // Unless a cell holds a quote (then it is written on its own, quoted).
          const std::string_view line = record->line();
          if (w.line_in_room(line)) return {};
          if (std::memchr(line.data(), '"', line.size()) == nullptr) return w.line(line);
        }
      } else if (record->raw().data() != nullptr && width > 1 &&
                 quoted_line_as_read(*record, fills, w, static_cast<char>(delimiter))) {
        return w.line(record->raw());
      }
    }
    // Every cell converted before any is written: a conversion error leaves the record unwritten,
    // as it does when the reader gives records.
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view cell = trim_ascii((*record)[i]);
      texts[i] = cell;
      bool copy = true;
      if (!cell.empty()) {
        switch (fills[i]) {
          case Fill::Text: break;
          case Fill::Int: copy = printed_as_read(cell, false); break;
          case Fill::Float:
            copy = printed_as_read(cell, true);
            if (!copy) {
              // Zeros after the point: the same number without them, which prints so.
              if (const std::size_t kept = float_without_trailing_zeros(cell)) {
                texts[i] = cell.substr(0, kept);
                copy = true;
              }
            }
            break;
          case Fill::Coerce: copy = false; break;
        }
      }
      converted[i] = !copy;
      if (!copy) TBX_TRY_VOID(reader.cell_value(i, cell, values[i]));
    }
    for (std::size_t i = 0; i < width; ++i) {
      if (i >= n) {
        TBX_TRY_VOID(w.field({}));  // a missing cell is Null
      } else if (!converted[i]) {
        if (!w.field_in_room(texts[i])) TBX_TRY_VOID(w.field(texts[i]));
      } else {
        TBX_TRY_VOID(tbx::reader::to_field_type(values[i], fields[i].data_type));
        TBX_TRY_VOID(value_field(w, values[i], scratch));
      }
    }
    return w.end_record();
  };

  // Where the schema pass found the records to be their own output lines, the input between the
  // others is passed through as it stands.
  if (const csv::reader::Reader::LinesAsRead* lines = lines_kept ? reader.lines_as_read() : nullptr) {
    Gathered emit(out);
    Skipped skip{emit};
    RisingOffsets::Cursor others(lines->others), cuts(lines->cuts);
    Varints::Cursor cut_sizes(lines->cut_sizes);
    std::uint64_t other = 0, cut = 0;
    bool more_others = others.next(other), more_cuts = cuts.next(cut);
    for (std::size_t k = 1; more_others || more_cuts;) {
      if (more_cuts && (!more_others || cut < other)) {
        // Zeros after a Float's point, left out where the column is a Float column.
        std::uint64_t size = 0, column = 0;
        cut_sizes.next(size);
        cut_sizes.next(column);
        TBX_TRY_VOID(reader.pass_through_to(cut, emit));
        if (fills[column] == Fill::Float) TBX_TRY_VOID(reader.pass_through_to(cut + size, skip));
        more_cuts = cuts.next(cut);
        continue;
      }
      TBX_TRY_VOID(reader.pass_through_to(other, emit));
      // The record is read, and written, after what was passed through.
      TBX_TRY_VOID(emit.settle());
      // Past the lists' bound the records are looked at one by one, as without it.
      if (k++ == lines->others.size() && !lines->complete) break;
      TBX_TRY(const Record* record, reader.next_record());
      if (record == nullptr) return {};
      TBX_TRY_VOID(write_record(record));
      more_others = others.next(other);
    }
    if (lines->complete) {
      TBX_TRY_VOID(reader.pass_through_to(lines->end, emit));
      return emit.settle();
    }
  }
  while (true) {
    TBX_TRY(const Record* record, reader.next_record());
    if (record == nullptr) return {};
    TBX_TRY_VOID(write_record(record));
  }
}

}  // namespace

Result<void> write(io::BufferedOutput out, tbx::reader::ValueReaderPtr reader, std::uint8_t delimiter,
                   CellCopy cells) {
  // CSV read with distinct column names: a row's fields are the record's cells in order.
  if (auto* csv = dynamic_cast<csv::reader::Reader*>(reader.get());
      cells == CellCopy::WhenPossible && csv != nullptr && csv->names_distinct()) {
    FieldWriter w(out, delimiter);
    for (const tbx::reader::Field& f : csv->fields()) TBX_TRY_VOID(w.field(f.name));
    TBX_TRY_VOID(w.end_record());
    TBX_TRY_VOID(write_cells(out, w, *csv, delimiter));
    return out.flush();
  }

  TBX_TRY(tbx::reader::RowIterator rows, tbx::reader::into_rows(std::move(reader)));
  FieldWriter w(out, delimiter);
  for (const tbx::reader::Field& f : rows.fields()) TBX_TRY_VOID(w.field(f.name));
  TBX_TRY_VOID(w.end_record());

  const std::size_t width = rows.fields().size();
  tbx::reader::Row row;
  std::string scratch;
  while (true) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    for (std::size_t i = 0; i < width; ++i) {
      // Most fields are lent as they stand, with no Result to build and look at.
      const tbx::reader::Value* value = row.next_ready_field_value();
      if (value == nullptr) {
        TBX_TRY(value, row.next_field_value());
      }
      TBX_TRY_VOID(value_field(w, *value, scratch));
    }
    TBX_TRY_VOID(w.end_record());
  }
  return out.flush();
}

}  // namespace tbx::csv::writer
