// The cells of one sheet, kept compactly: 16 bytes a cell, texts in one byte arena, the shared
// string table (its texts in the same arena) referred to by index. Cells are kept row by row as they come; a sheet whose
// cells come out of order (a row before an earlier one, a column left of an earlier one in the
// same row) is sorted once it is complete. Records are then made from it, row by row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "jsonlib/number.hpp"
#include "reader/value.hpp"

namespace tbx::excel::workbook {

// A dense used range larger than this is refused: a few sparse cells far apart must not make the
// reader hand out billions of empty ones. It is also the most cells a sheet may hold.
inline constexpr std::size_t kMaxGridCells = std::size_t{1} << 25;

// The longest text a cell may hold, in bytes: far above the 32,767 characters a spreadsheet
// application lets a cell have, and low enough that one cell cannot take gigabytes.
inline constexpr std::size_t kMaxCellText = std::size_t{1} << 24;

inline Error cell_text_too_long() {
  return Error::custom("a cell's text is longer than " + std::to_string(kMaxCellText) + " bytes");
}

// One cell. A number read from a short decimal keeps that decimal (the writers then need not
// search for its shortest form) and gives its double back exactly, see Grid::value.
struct Cell {
  enum class Kind : std::uint8_t { Null, Bool, Number, Decimal, Shared, Text };
  std::uint64_t a = 0;   // Bool 0 or 1; Number the double's bits; Decimal packed; Text its bytes' address
  std::uint32_t b = 0;   // Shared the index in the string table; Text its length
  std::uint16_t col = 0;
  Kind kind = Kind::Null;
  bool is_text = false;  // a text cell (ISO date and duration texts are not): header names come from these

  static Cell null() { return {}; }
  static Cell boolean(bool v) { return {v ? 1u : 0u, 0, 0, Kind::Bool, false}; }
  static Cell shared(std::uint32_t index) { return {0, index, 0, Kind::Shared, true}; }
  // `shortest` is the decimal of |f| when known (significand 0 otherwise).
  static Cell number(double f, jsonlib::FloatDecimal shortest = {});
};
static_assert(sizeof(Cell) == 16);

// The cells of a sheet, and once finish() has run, its used range: the smallest rectangle that
// holds every cell, whose empty positions read as Null.
class Grid {
 public:
  Grid() = default;
  Grid(Grid&&) noexcept = default;
  Grid& operator=(Grid&&) noexcept = default;

  // The table Shared cells refer to: its texts one after another, or from values (Strings).
  void add_string(std::string_view text) {
    const Cell c = this->text(text, true);
    strings_.push_back({c.a, c.b});
  }
  void set_strings(const std::vector<tbx::reader::Value>& strings);
  std::size_t string_count() const { return strings_.size(); }

  // A Text cell holding a copy of `text` (at most kMaxCellText bytes).
  Cell text(std::string_view text, bool is_text);
  // Keeps a cell (row below 2^32, column below 2^16); a later cell at the same position replaces
  // an earlier one. False once kMaxGridCells cells are kept: the cell is then not kept.
  bool add(std::uint32_t row, std::uint32_t col, Cell cell) {
    if (count_ + loose_.size() >= kMaxGridCells) return false;
    cell.col = static_cast<std::uint16_t>(col);
    col0_ = std::min(col0_, col);
    col1_ = std::max(col1_, col);
    if (ordered_) {
      if (rows_.empty() || row > rows_.back().row || (row == rows_.back().row && col > slot(count_ - 1).col)) {
        push(row, cell);
        return true;
      }
      spill();
    }
    loose_.push_back({row, cell});
    return true;
  }
  // The cell for a value of one of the kinds Cell holds: Null, Bool, Float and String (a
  // copy of its text). A cell may be added at several positions; its text is held once.
  Cell make(bool is_text, const tbx::reader::Value& v);
  // The number of cells added.
  std::size_t size() const { return count_ + loose_.size(); }
  static Error too_many() { return Error::custom("the sheet holds more than " + std::to_string(kMaxGridCells) + " cells"); }

  // Sorts cells that came out of order and fixes the used range; fails when it is too large.
  Result<void> finish(const std::string& prefix);

  // The used range, once finished.
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  bool header_is_text(std::size_t col) const { return header_is_text_[col]; }

  // Reads the used range's rows in order: `cursor` starts at 0 (and again for a new pass).
  // Sets [first, last) to the cells of row `row` of the used range, in column order.
  void row_cells(std::size_t row, std::size_t& cursor, std::size_t& first, std::size_t& last) const;
  const Cell& cell(std::size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  // The used range's column of a cell.
  std::size_t column(const Cell& c) const { return c.col - col0_; }
  // The cell's value into `out`, reusing its text buffer where it can.
  void value(const Cell& c, tbx::reader::Value& out) const;

  // Whether the cells came in order, so that no sort was needed (for tests).
  bool came_in_order() const { return loose_.empty() && ordered_; }

 private:
  static constexpr unsigned kChunkBits = 16;
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
  struct RowStart {
    std::uint32_t row;
    std::uint32_t first;  // index of its first cell
  };
  struct Loose {
    std::uint32_t row;
    Cell cell;
  };
  void push(std::uint32_t row, const Cell& cell) {
    if ((count_ & (kChunk - 1)) == 0 && (count_ >> kChunkBits) == chunks_.size()) chunks_.emplace_back(new Cell[kChunk]);
    if (rows_.empty() || rows_.back().row != row) rows_.push_back({row, static_cast<std::uint32_t>(count_)});
    slot(count_++) = cell;
  }
  Cell& slot(std::size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  void spill();

  // Cells in row order, in chunks so that growing never copies them.
  std::vector<std::unique_ptr<Cell[]>> chunks_;
  std::size_t count_ = 0;
  std::vector<RowStart> rows_;
  // Cells out of order: every cell is kept here, with its row, until finish() sorts them.
  std::vector<Loose> loose_;
  bool ordered_ = true;
  struct Text {
    std::uint64_t address;
    std::uint32_t size;
  };
  std::vector<Text> strings_;
  // Texts, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_at_ = nullptr;
  std::size_t block_left_ = 0;

  std::uint32_t col0_ = UINT32_MAX, col1_ = 0;
  std::uint32_t row0_ = 0;
  std::size_t width_ = 0, height_ = 0;
  std::vector<bool> header_is_text_;
};

}  // namespace tbx::excel::workbook
