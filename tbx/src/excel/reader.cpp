#include "excel/reader.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/infer.hpp"

namespace tbx::excel::reader {

using tbx::reader::Value;

Result<std::unique_ptr<Reader>> Reader::open(io::MappedFile file, Options options) {
  // Read through the open file where there is one (see workbook::Source).
  if (file.fd() >= 0) return open(workbook::Source(file.fd(), file.size()), options);
  return open(file.view(), options);
}

Result<std::unique_ptr<Reader>> Reader::open(std::string_view bytes, const Options& options) {
  return open(workbook::Source(bytes), options);
}

Result<std::unique_ptr<Reader>> Reader::open(const workbook::Source& source, const Options& options) {
  workbook::Kind kind = workbook::Kind::Xls;
  switch (options.format) {
    case Format::Xls: kind = workbook::Kind::Xls; break;
    case Format::Xlsx: kind = workbook::Kind::Xlsx; break;
    case Format::Ods: kind = workbook::Kind::Ods; break;
  }
  TBX_TRY(workbook::SheetResult sheet, workbook::read_sheet(source, kind, options.sheet_name));
  if (!sheet.grid) {
    std::string names;
    for (std::size_t i = 0; i < sheet.names.size(); ++i) names += (i ? ", " : "") + sheet.names[i];
    return Error::custom("Sheet with the name `" + options.sheet_name + "` not found, available sheets: " + names);
  }
  return std::unique_ptr<Reader>(new Reader(std::move(*sheet.grid)));
}

Reader::Reader(workbook::Grid grid) : grid_(std::move(grid)) {
  if (grid_.height() == 0) return;
  names_.reserve(grid_.width());
  std::vector<std::string> texts(grid_.width());
  std::size_t cursor = 0, first = 0, last = 0;
  grid_.row_cells(0, cursor, first, last);
  Value v;
  for (std::size_t i = first; i < last; ++i) {
    const workbook::Cell& c = grid_.cell(i);
    grid_.value(c, v);
    if (v.is(tbx::reader::ValueKind::String)) texts[grid_.column(c)] = v.as_string();
  }
  for (std::size_t i = 0; i < grid_.width(); ++i) {
    names_.emplace_back(grid_.header_is_text(i) ? texts[i] : "column_" + std::to_string(i));
  }
  std::vector<std::string_view> sorted(names_.begin(), names_.end());
  std::sort(sorted.begin(), sorted.end());
  unique_names_ = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

void Reader::reset() {
  next_row_ = 1;
  cursor_ = 0;
}

Result<bool> Reader::next(Value& out) {
  if (next_row_ >= grid_.height()) return false;
  if (!out.is(tbx::reader::ValueKind::Object)) out = Value::object();
  tbx::reader::Object& o = out.as_object();
  const std::size_t n = names_.size();
  std::size_t first = 0, last = 0;
  grid_.row_cells(next_row_, cursor_, first, last);
  ++next_row_;
  if (!unique_names_) {
    // A repeated name keeps its first place and its last value.
    o.clear();
    std::size_t at = first;
    for (std::size_t col = 0; col < n; ++col) {
      Value v;
      if (at < last && grid_.column(grid_.cell(at)) == col) grid_.value(grid_.cell(at++), v);
      o.insert(names_[col], std::move(v));
    }
    return true;
  }
  // The caller's record is refilled in place when it holds this sheet's keys: its values' room
  // (a long text's buffer) is used again.
  bool same = o.size() == n;
  for (std::size_t col = 0; same && col < n; ++col) same = o[col].key.same_as(names_[col]);
  if (!same) {
    o.clear();
    o.reserve(n);
    for (std::size_t col = 0; col < n; ++col) o.push_unique(names_[col], Value());
  }
  std::size_t col = 0;
  for (std::size_t i = first; i < last; ++i) {
    const workbook::Cell& c = grid_.cell(i);
    for (const std::size_t to = grid_.column(c); col < to; ++col) o[col].value.assign_null();
    grid_.value(c, o[col++].value);
  }
  for (; col < n; ++col) o[col].value.assign_null();
  return true;
}

Result<tbx::reader::DataType> Reader::infer_schema() { return tbx::reader::infer_schema(*this); }

}  // namespace tbx::excel::reader
