#include "csv/reader.hpp"

#include <sys/stat.h>

#include <type_traits>
#include <unordered_set>
#include <utility>

#include "csv/as_read.hpp"
#include "csv/cell_kind.hpp"
#include "csv/header.hpp"
#include "reader/coerce.hpp"
#include "reader/infer.hpp"

namespace tbx::csv::reader {

using tbx::reader::DataType;
using tbx::reader::Field;
using tbx::reader::Key;
using tbx::reader::Object;
using tbx::reader::TypeKind;
using tbx::reader::Value;

Reader::Reader(io::TextInput input, Parser parser, bool has_headers)
    : input_(std::move(input)), parser_(std::move(parser)), has_headers_(has_headers) {}

Result<std::unique_ptr<Reader>> Reader::open(io::TextInput input, const Options& options, CsvLines lines,
                                             std::size_t max_others) {
  TBX_TRY(auto chain, input.open());
  Parser parser(std::move(chain), options.delimiter);
  std::unique_ptr<Reader> r(new Reader(std::move(input), std::move(parser), options.has_headers));
  r->delimiter_ = options.delimiter;

  auto first = r->parser_.read_record(r->record_);
  if (!first) return Error::custom("Error reading CSV: " + first.error().display());
  if (!*first) return Error::custom("No rows found");

  std::vector<std::string> names;
  if (options.has_headers) {
    HeaderNamer namer;
    names.reserve(r->record_.size());
    for (std::size_t i = 0; i < r->record_.size(); ++i)
      names.push_back(namer.clean_header_name(trim_unicode(r->record_[i])));
  } else {
    names = default_column_names(r->record_.size());
    TBX_TRY_VOID(r->rewind());  // the first record is data too
  }

  // Every data record once: one merged type per column and whether it held an empty cell.
  const std::size_t columns = names.size();
  std::vector<std::optional<DataType>> types(columns);
  std::vector<std::uint8_t> nullable(columns, 0);
  // Each column's type kind so far, next to the cells: most cells only confirm it. Null before
  // the first non-empty cell.
  std::vector<TypeKind> kinds(columns, TypeKind::Null);
  AsReadRecords as_read(columns, static_cast<char>(options.delimiter), r->parser_.offset(), max_others);
  // With `noted` the records written as read are told too (see AsReadRecords).
  auto schema_pass = [&](auto noted) -> Result<void> {
    constexpr bool kNoted = decltype(noted)::value;
    for (;;) {
      auto more = r->parser_.read_record(r->record_);
      if (!more) return Error::csv(more.error().display());
      if (!*more) return {};
      const std::size_t n = std::min(r->record_.size(), columns);
      // Whether each cell is written as read, whatever type its column turns out to have.
      bool cells_as_read = true;
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view raw = r->record_[i];
        const TypeKind kind = kinds[i];
        // Null leaves any type as it is, and String absorbs every other: a String column's cells
        // only tell whether it has empty ones.
        if (kind == TypeKind::String) {
          if (raw.empty()) {
            nullable[i] = 1;
          } else if (static_cast<unsigned char>(raw.front()) <= ' ' || static_cast<unsigned char>(raw.back()) <= ' ') {
            const std::string_view cell = trim_ascii(raw);
            if (cell.empty()) nullable[i] = 1;
            if (cell.size() != raw.size()) cells_as_read = false;
          }
          continue;
        }
        // A cell of one of the quick shapes has no white space to trim.
        TypeKind quick = TypeKind::Null;
        if (!raw.empty()) {
          if constexpr (kNoted) {
            bool quick_as_read = false;
            quick = quick_kind(raw, quick_as_read);
            if (!quick_as_read && quick == TypeKind::Float) {
              if (const std::size_t kept = float_without_trailing_zeros(raw, true)) {
                as_read.zeros_after(i, raw, kept);
                quick_as_read = true;
              }
            }
            cells_as_read &= quick_as_read || quick == TypeKind::Null;
          } else {
            quick = quick_kind(raw);
          }
        }
        // The per-cell cases, nothing to build: the type stays, and an Int joins a Float column.
        if (quick != TypeKind::Null && (kind == quick || (quick == TypeKind::Int && kind == TypeKind::Float)))
          continue;
        const std::string_view cell = quick != TypeKind::Null ? raw : trim_ascii(raw);
        if (cell.empty()) {
          nullable[i] = 1;
          if (!raw.empty()) cells_as_read = false;  // white space alone, written as nothing
          continue;
        }
        DataType t = quick == TypeKind::Null ? tbx::reader::infer_bytes(cell) : DataType(quick);
        std::optional<DataType>& current = types[i];
        if (!current) {
          current = std::move(t);
        } else {
          tbx::reader::merge_data_type(*current, std::move(t));
        }
        kinds[i] = current->kind();
        if constexpr (kNoted) {
          as_read.kind(i, kinds[i]);
          // A cell of a quick shape was looked at above, for every type its kind may widen to.
          if (quick == TypeKind::Null) cells_as_read = cells_as_read && cell.size() == raw.size() && as_read.cell(i, raw);
        }
      }
      if constexpr (kNoted) as_read.add(r->record_, r->parser_.offset(), cells_as_read);
    }
  };
  TBX_TRY_VOID(lines == CsvLines::Noted ? schema_pass(std::true_type{}) : schema_pass(std::false_type{}));

  // Nullability is kept per name, so two columns of one name share it.
  std::unordered_set<std::string> nullable_names;
  for (std::size_t i = 0; i < columns; ++i)
    if (nullable[i]) nullable_names.insert(names[i]);
  std::unordered_set<std::string_view> seen;
  r->fields_.reserve(columns);
  r->keys_.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    bool is_nullable = nullable_names.contains(names[i]);
    r->fields_.emplace_back(names[i], types[i] ? std::move(*types[i]) : DataType::null(), is_nullable);
    r->keys_.emplace_back(names[i]);
  }
  for (const auto& k : r->keys_)
    if (!seen.insert(k.view()).second) r->keys_distinct_ = false;

  const bool lines_as_read = lines == CsvLines::Noted && as_read.on() && !r->parser_.decoded();
  if (auto rw = r->rewind(); !rw) return Error::csv(rw.error().display());
  tbx::reader::ParseOptions& po = r->parse_options_;
  po.empty_is_null = true;
  po.decimal_separator = decimal_separator(options.number_format);
  po.thousands_separator = thousands_separator(options.number_format);
  const bool short_int = po.thousands_separator < '0' || po.thousands_separator > '9';
  const bool short_float = tbx::reader::short_float_applies(po.thousands_separator, po.decimal_separator);
  for (const Field& f : r->fields_) {
    Fill fill = Fill::Coerce;
    if (f.data_type.is(TypeKind::String)) fill = Fill::Text;
    if (f.data_type.is(TypeKind::Int) && short_int) fill = Fill::Int;
    if (f.data_type.is(TypeKind::Float) && short_float) fill = Fill::Float;
    r->fill_.push_back(fill);
  }
  if (lines_as_read) {
    bool all = true;
    for (std::size_t i = 0; i < columns && all; ++i) {
      // Converted otherwise, unless every cell is empty.
      if (r->fill_[i] == Fill::Coerce) all = r->fields_[i].data_type.is(TypeKind::Null);
    }
    if (all)
      r->lines_as_read_ = LinesAsRead{std::move(as_read.others()), std::move(as_read.cuts()),
                                      std::move(as_read.cut_sizes()), as_read.end(), as_read.complete()};
  }
  return r;
}

const Reader::LinesAsRead* Reader::lines_as_read() const {
  if (!lines_as_read_) return nullptr;
  // A file that changed length since it was read is read again record by record, which then
  // reports what happened to it.
  const io::MappedFile& file = input_.file;
  struct stat st;
  if (file.fd() >= 0 && (::fstat(file.fd(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != file.size()))
    return nullptr;
  return &*lines_as_read_;
}

Result<void> Reader::rewind() {
  parser_.restart(input_.start);
  if (has_headers_) {
    // The header record is read again and dropped: the records that follow are those of the
    // first pass, whatever the encoding.
    TBX_TRY(bool got, parser_.read_record(record_));
    (void)got;
  }
  return {};
}

void Reader::reset() {
  // Over mapped input the header record read again is the one read at opening, so this cannot
  // fail.
  (void)rewind();
}

Result<DataType> Reader::infer_schema() { return DataType::object(fields_); }

// A non-empty trimmed cell of a column as its value.
[[gnu::always_inline]] inline Result<void> Reader::fill_cell(std::size_t column, std::string_view cell, Value& v) {
  switch (fill_[column]) {
    case Fill::Text: v.assign_string(cell); return {};
    case Fill::Int:
      if (std::int64_t x; tbx::reader::parse_short_integer(cell, x)) {
        v.assign_int(x);
        return {};
      }
      break;
    case Fill::Float: {
      double x;
      if (tbx::jsonlib::FloatDecimal shortest; tbx::reader::parse_short_float(cell, x, shortest)) {
        v.assign_float(x, shortest);  // the writers then lay out its digits as read
        return {};
      }
      break;
    }
    case Fill::Coerce: break;
  }
  return tbx::reader::coerce_bytes_into(v, cell, fields_[column].data_type, parse_options_);
}

Result<void> Reader::cell_value(std::size_t column, std::string_view cell, Value& out) {
  return fill_cell(column, cell, out);
}

Result<bool> Reader::next(Value& out) {
  TBX_TRY(const Record* record, next_record());
  if (record == nullptr) return false;
  const std::size_t n = std::min(record_.size(), fields_.size());

  // Refill the previous row's Object in place when it has this row's keys, else build anew. The
  // keys are checked as the cells go: a row that turns out not to match is rebuilt whole anyway.
  if (!out.is(tbx::reader::ValueKind::Object)) out = Value::object();
  Object& obj = out.as_object();
  if (keys_distinct_ && obj.size() == n && n > 0) {
    tbx::reader::Entry* entries = &obj[0];
    const Key* keys = keys_.data();
    std::size_t i = 0;
    for (; i < n && entries[i].key.same_as(keys[i]); ++i) {
      const std::string_view cell = trim_ascii(record_[i]);
      Value& v = entries[i].value;
      if (cell.empty()) {  // Null whatever the type (empty_is_null)
        v.assign_null();
        continue;
      }
      TBX_TRY_VOID(fill_cell(i, cell, v));
    }
    if (i == n) return true;
  }
  obj.clear();
  obj.reserve(fields_.size());
  for (std::size_t i = 0; i < n; ++i) {
    TBX_TRY(Value v,
            tbx::reader::coerce_bytes(trim_ascii(record_[i]), fields_[i].data_type, parse_options_));
    if (keys_distinct_) {
      obj.push_unique(keys_[i], std::move(v));
    } else {
      obj.insert(keys_[i], std::move(v));  // a repeated name keeps its place, takes the value
    }
  }
  return true;
}

}  // namespace tbx::csv::reader
