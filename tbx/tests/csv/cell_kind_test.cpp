#include "csv/cell_kind.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader/coerce.hpp"
#include "reader/infer.hpp"
#include "reader/parse.hpp"
#include "reader/value.hpp"
#include "util/util.hpp"

namespace tbx::csv {
namespace {

using tbx::reader::TypeKind;

// Cells near the two shapes: signs, points, digit runs around the 16-byte step and the 18-digit
// bound, and the bytes next to '0' and '9' that a range test gets wrong by one.
std::vector<std::string> random_cells(std::size_t count) {
  std::mt19937 rng(11);
  const char odd[] = {'.', '-', '+', '/', ':', 'e', 'E', ' ', '\t', 'x', ',', '\0', '\x80', '\xff', '\x2f', '\x3a'};
  std::vector<std::string> cells;
  for (std::size_t c = 0; c < count; ++c) {
    std::string s;
    if (rng() % 3 == 0) s += '-';
    const std::size_t int_digits = rng() % 22;
    for (std::size_t k = 0; k < int_digits; ++k) s += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) {
      s += '.';
      const std::size_t frac_digits = rng() % 18;
      for (std::size_t k = 0; k < frac_digits; ++k) s += static_cast<char>('0' + rng() % 10);
    }
    // One byte in three of the cells changed to an odd one, anywhere.
    if (!s.empty() && rng() % 3 == 0) s[rng() % s.size()] = odd[rng() % sizeof odd];
    if (s.empty()) s = "7";
    cells.push_back(std::move(s));
  }
  return cells;
}

// A page of bytes followed by one that cannot be read: a cell that ends where the readable page
// ends must be classified without touching the next.
class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (base_) ::mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedPage() {
    if (base_) ::munmap(base_, 2 * page_);
  }
  // `text` copied to end `from_end` bytes before the guard page.
  std::string_view place(const std::string& text, std::size_t from_end) {
    char* at = base_ + page_ - from_end - text.size();
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }
  bool ok() const { return base_ != nullptr; }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

// The shortcut is the byte loop's rule exactly, wherever the cell lies (the 16-byte step inside
// a page, the loop at the end of one), and what it calls Int or Float the full inference does too.
TEST(QuickKind, AgreesWithTheByteLoopAndTheInference) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  for (const std::string& cell : random_cells(20000)) {
    const TypeKind expected = cell_kind_detail::long_kind(cell);
    if (expected != TypeKind::Null) {
      ASSERT_TRUE(tbx::reader::infer_bytes(cell).is(expected)) << cell;
    }
    for (std::size_t from_end : {0, 1, 7, 15, 16, 40}) {
      ASSERT_EQ(quick_kind(guard.place(cell, from_end)), expected) << "[" << cell << "] " << from_end;
    }
  }
}

TEST(QuickKind, Shapes) {
  struct Case {
    const char* cell;
    TypeKind kind;
  };
  const Case cases[] = {
      {"0", TypeKind::Int},          {"-7", TypeKind::Int},         {"-", TypeKind::Null},
      {"+7", TypeKind::Null},        {"1.5", TypeKind::Float},      {"-0.25", TypeKind::Float},
      {".5", TypeKind::Null},        {"5.", TypeKind::Null},        {"-.5", TypeKind::Null},
      {"1.2.3", TypeKind::Null},     {"1e5", TypeKind::Null},       {"12 ", TypeKind::Null},
      {"1234567890123456", TypeKind::Int},                          // 16 bytes: one step
      {"123456789012345678", TypeKind::Int},                        // 18 digits: no overflow
      {"1234567890123456789", TypeKind::Null},                      // 19: may overflow
      {"1234567890123456.5", TypeKind::Float},
      {"-9/", TypeKind::Null},       {"9:", TypeKind::Null},
  };
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  for (const Case& c : cases) {
    EXPECT_EQ(quick_kind(c.cell), c.kind) << c.cell;
    EXPECT_EQ(quick_kind(guard.place(c.cell, 0)), c.kind) << c.cell;
  }
}

// The writers' text of a cell's number, as the CSV reader makes the value; empty when the
// cell does not take the reader's shortcut for the kind.
std::string printed(const std::string& cell, bool as_float) {
  tbx::reader::Value v;
  if (as_float) {
    double x;
    jsonlib::FloatDecimal shortest;
    if (!tbx::reader::parse_short_float(cell, x, shortest)) return {};
    v.assign_float(x, shortest);
  } else {
    std::int64_t x;
    if (!tbx::reader::parse_short_integer(cell, x)) return {};
    v.assign_int(x);
  }
  char buf[util::kNumberTextMax];
  return std::string(buf, util::format_number(buf, v));
}

// A cell said to print as read does, for both kinds; the 16-byte step agrees with the byte loop
// wherever the cell lies; and the common canonical shapes are taken.
TEST(PrintedAsRead, ImpliesTheWritersText) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  std::vector<std::string> cells = random_cells(20000);
  for (const char* c : {"0", "-0", "0.5", "-0.5", "10", "100.25", "0.0", "1.50", "007", "+5", "5.", ".5",
                        "123456789012345", "1234567890123456", "12345678901234.5", "123456789012345.6",
                        "123456789012345678", "1234567890123456789", "-123456789012345678"})
    cells.emplace_back(c);
  for (const std::string& cell : cells) {
    for (bool as_float : {false, true}) {
      const bool expected = as_float ? cell_kind_detail::long_float_printed_as(cell)
                                     : cell_kind_detail::long_int_printed_as(cell);
      if (expected) {
        ASSERT_EQ(printed(cell, as_float), cell) << as_float;
      }
      for (std::size_t from_end : {0, 1, 7, 15, 16, 40}) {
        ASSERT_EQ(printed_as_read(guard.place(cell, from_end), as_float), expected)
            << "[" << cell << "] " << as_float << " " << from_end;
      }
    }
  }
  struct Case {
    const char* cell;
    bool as_int;
    bool as_float;
  } cases[] = {
      {"0", true, false},     {"-0", false, false},   {"42", true, true},      {"-42", true, true},
      {"0.5", false, true},   {"-0.05", false, true}, {"1.50", false, false},  {"007", false, false},
      {"00.5", false, false}, {"+5", false, false},   {"5.", false, false},    {".5", false, false},
      {"123456789012345", true, true},                {"1234567890123456", true, false},
      {"123456789012345678", true, false},            {"1234567890123456789", false, false},
      {"12345678901234.5", false, true},              {"123456789012345.6", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed_as_read(c.cell, false), c.as_int) << c.cell;
    EXPECT_EQ(printed_as_read(c.cell, true), c.as_float) << c.cell;
  }
}

// The schema pass's one look at a cell gives quick_kind's kind and, for an Int, whether it prints
// as read both as an Int and as a Float; for a Float, as a Float: the same answers as the tests
// one at a time, wherever the cell lies.
TEST(QuickKind, TellsWhetherTheCellPrintsAsRead) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  std::vector<std::string> cells = random_cells(20000);
  for (const char* c : {"0", "-0", "10", "0.5", "1.50", "007", "00.5", "123456789012345", "1234567890123456",
                        "-123456789012345", "12345678901234.5", "0.12345678901234", "0.123456789012345"})
    cells.emplace_back(c);
  for (const std::string& cell : cells) {
    const bool as_int = printed_as_read(cell, false), as_float = printed_as_read(cell, true);
    EXPECT_EQ(printed_as_int_and_float(cell), as_int && as_float) << cell;
    for (std::size_t from_end : {0, 1, 7, 15, 16, 40}) {
      const std::string_view placed = guard.place(cell, from_end);
      bool as_read = false;
      const TypeKind kind = quick_kind(placed, as_read);
      ASSERT_EQ(kind, quick_kind(placed)) << "[" << cell << "] " << from_end;
      if (kind == TypeKind::Int) {
        ASSERT_EQ(as_read, as_int && as_float) << "[" << cell << "] " << from_end;
      } else if (kind == TypeKind::Float) {
        ASSERT_EQ(as_read, as_float) << "[" << cell << "] " << from_end;
      }
    }
  }
}

// A Float cell with zeros after its point is written as the text without them: the writers'
// text of the value the reader makes of it.
TEST(FloatWithoutTrailingZeros, IsTheWritersText) {
  std::vector<std::string> cells = random_cells(20000);
  for (const char* c : {"1.50", "100.0", "5.000", "0.10", "0.0", "-0.0", "-2.50", "00.50", "1.0e5", "1.",
                        "123456789012345.0", "1234567890123456.0", "12.3400", "-0.000"})
    cells.emplace_back(c);
  tbx::reader::ParseOptions us;
  for (const std::string& cell : cells) {
    const std::size_t kept = float_without_trailing_zeros(cell);
    // The schema pass's call for a cell it has read as a Float skips the look at its shape.
    if (quick_kind(cell) == TypeKind::Float) {
      ASSERT_EQ(float_without_trailing_zeros(cell, true), kept) << cell;
    }
    if (kept == 0) continue;
    auto value = tbx::reader::coerce_bytes(cell, tbx::reader::DataType::float64(), us);
    ASSERT_TRUE(value) << cell;
    char buf[util::kNumberTextMax];
    ASSERT_EQ(std::string(buf, util::format_number(buf, *value)), cell.substr(0, kept)) << cell;
    ASSERT_EQ(printed(cell, true).empty() ? cell.substr(0, kept) : printed(cell, true), cell.substr(0, kept)) << cell;
  }
  struct Case {
    const char* cell;
    const char* text;  // empty: not taken
  } cases[] = {
      {"1.50", "1.5"}, {"100.0", "100"}, {"-2.50", "-2.5"}, {"0.10", "0.1"}, {"5.000", "5"},
      {"1.5", ""},     {"0.0", ""},      {"-0.0", ""},      {"00.50", ""},   {"1.0e5", ""},
      {"150", ""},     {"1.", ""},       {"1234567890123456.0", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.cell).substr(0, float_without_trailing_zeros(c.cell)), std::string(c.text).empty() ? "" : c.text)
        << c.cell;
  }
}

}  // namespace
}  // namespace tbx::csv
