#include "excel/cells.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tbx::excel::workbook {
namespace {

using tbx::reader::Value;

// A Decimal cell: the significand (below 10^15) in the low 50 bits, the exponent + 32 in the
// next 6, the sign above. Its double is the significand times or over an exact power of ten,
// one correctly rounded operation, which is the double the decimal was the shortest form of.
constexpr unsigned kExpShift = 50;
constexpr unsigned kSignShift = 56;
constexpr std::uint64_t kSignificandMask = (std::uint64_t{1} << kExpShift) - 1;
constexpr int kMaxExactExponent = 22;

// Texts are kept in blocks of this size; a longer text gets a block of its own.
constexpr std::size_t kBlock = std::size_t{1} << 20;

}  // namespace

Cell Cell::number(double f, jsonlib::FloatDecimal shortest) {
  if (shortest.significand != 0 && shortest.significand <= kSignificandMask && shortest.exponent >= -kMaxExactExponent &&
      shortest.exponent <= kMaxExactExponent) {
    const std::uint64_t packed = shortest.significand | static_cast<std::uint64_t>(shortest.exponent + 32) << kExpShift |
                                 static_cast<std::uint64_t>(std::signbit(f)) << kSignShift;
    return {packed, 0, 0, Kind::Decimal, false};
  }
  return {std::bit_cast<std::uint64_t>(f), 0, 0, Kind::Number, false};
}

Cell Grid::text(std::string_view text, bool is_text) {
  if (text.size() > block_left_) {
    const std::size_t size = std::max(kBlock, text.size());
    blocks_.emplace_back(new char[size]);
    block_at_ = blocks_.back().get();
    block_left_ = size;
  }
  if (!text.empty()) std::memcpy(block_at_, text.data(), text.size());
  const Cell c{reinterpret_cast<std::uintptr_t>(block_at_), static_cast<std::uint32_t>(text.size()), 0, Cell::Kind::Text, is_text};
  block_at_ += text.size();
  block_left_ -= text.size();
  return c;
}

// From here on every cell goes to the loose list, those kept so far first.
void Grid::spill() {
  ordered_ = false;
  loose_.reserve(count_ + 1);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const std::size_t end = r + 1 < rows_.size() ? rows_[r + 1].first : count_;
    for (std::size_t i = rows_[r].first; i < end; ++i) loose_.push_back({rows_[r].row, cell(i)});
  }
  chunks_.clear();
  rows_.clear();
  count_ = 0;
}

void Grid::set_strings(const std::vector<Value>& strings) {
  strings_.reserve(strings.size());
  for (const Value& s : strings) add_string(s.as_string());
}

Cell Grid::make(bool is_text, const Value& v) {
  switch (v.kind()) {
    case tbx::reader::ValueKind::Bool: return Cell::boolean(v.as_bool());
    case tbx::reader::ValueKind::Float: return Cell::number(v.as_float(), v.float_decimal());
    case tbx::reader::ValueKind::String: return text(v.as_string(), is_text);
    default: return Cell::null();
  }
}

Result<void> Grid::finish(const std::string& prefix) {
  if (!loose_.empty()) {
    // The last of the cells at one position is the one kept.
    std::stable_sort(loose_.begin(), loose_.end(),
                     [](const Loose& x, const Loose& y) { return x.row != y.row ? x.row < y.row : x.cell.col < y.cell.col; });
    std::vector<Loose> cells = std::move(loose_);
    loose_ = {};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i + 1 < cells.size() && cells[i + 1].row == cells[i].row && cells[i + 1].cell.col == cells[i].cell.col) continue;
      push(cells[i].row, cells[i].cell);
    }
  }
  if (count_ == 0) return {};
  row0_ = rows_.front().row;
  width_ = std::size_t{col1_} - col0_ + 1;
  height_ = std::size_t{rows_.back().row} - row0_ + 1;
  if (width_ > kMaxGridCells / height_) {
    const std::string text = prefix + "the sheet's used range of " + std::to_string(height_) + " rows by " +
                             std::to_string(width_) + " columns is too large";
    width_ = height_ = 0;
    return Error::custom(text);
  }
  header_is_text_.assign(width_, false);
  const std::size_t end = rows_.size() > 1 ? rows_[1].first : count_;
  for (std::size_t i = 0; i < end; ++i) header_is_text_[column(cell(i))] = cell(i).is_text;
  return {};
}

void Grid::row_cells(std::size_t row, std::size_t& cursor, std::size_t& first, std::size_t& last) const {
  const std::uint64_t want = std::uint64_t{row0_} + row;
  while (cursor < rows_.size() && rows_[cursor].row < want) ++cursor;
  if (cursor == rows_.size() || rows_[cursor].row != want) {
    first = last = 0;
    return;
  }
  first = rows_[cursor].first;
  last = cursor + 1 < rows_.size() ? rows_[cursor + 1].first : count_;
}

void Grid::value(const Cell& c, Value& out) const {
  switch (c.kind) {
    case Cell::Kind::Null: out.assign_null(); return;
    case Cell::Kind::Bool: out = Value::boolean(c.a != 0); return;
    case Cell::Kind::Number: out.assign_float(std::bit_cast<double>(c.a)); return;
    case Cell::Kind::Decimal: {
      const std::uint64_t significand = c.a & kSignificandMask;
      const int exponent = static_cast<int>((c.a >> kExpShift) & 0x3F) - 32;
      const auto m = static_cast<double>(significand);
      double f = exponent >= 0 ? m * jsonlib::kExactPow10[exponent] : m / jsonlib::kExactPow10[-exponent];
      if ((c.a >> kSignShift) & 1) f = -f;
      out.assign_float(f, {significand, exponent});
      return;
    }
    case Cell::Kind::Shared: {
      const Text& s = strings_[c.b];
      out.assign_string(std::string_view(reinterpret_cast<const char*>(s.address), s.size));
      return;
    }
    case Cell::Kind::Text: out.assign_string(std::string_view(reinterpret_cast<const char*>(c.a), c.b)); return;
  }
}

}  // namespace tbx::excel::workbook
