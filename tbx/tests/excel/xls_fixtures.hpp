// Two xls workbooks shared by the reader's tests and the interop test that checks them against
// npm xlsx: one sheet "S" of every cell kind, and one of shared strings split across CONTINUE
// records in every way the format allows.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "xls_builder.hpp"

namespace tbx::xls_build {

inline std::uint32_t rk_int(std::int32_t i, bool x100 = false) { return static_cast<std::uint32_t>(i) << 2 | 2 | (x100 ? 1 : 0); }
// The RK form of a double whose low 34 bits are zero.
inline std::uint32_t rk_float(double d, bool x100 = false) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32) | (x100 ? 1 : 0);
}

// Row 0 names the columns "id", "näme", column_2 and "f"; rows 1 to 3 hold numbers, texts,
// booleans, errors and formula results.
inline std::string cell_kinds_book() {
  const std::string cells =
      dimensions(0, 100, 0, 50) +  // a hint only: the used range comes from the cells
      label_sst(0, 0, 0) + label(0, 1, u"näme") + number(0, 2, 7) + formula(0, 3, special(0)) + string_rec(u"f") +
      rk(1, 0, rk_int(5)) + label(1, 1, u"é✓", true) + boolerr(1, 2, 1, false) + formula(1, 3, f64(2.5)) +
      rk(2, 0, rk_int(-1234, true)) + label_sst(2, 1, 1) + boolerr(2, 2, 0x07, true) + formula(2, 3, special(1, 1)) +
      mulrk(3, 0, {rk_float(1.5), rk_float(25, true)}) + formula(3, 2, special(3)) + formula(3, 3, special(2, 0x2A)) +
      // A text formula whose STRING record never comes holds nothing; blank cells hold nothing.
      formula(4, 0, special(0)) + blank(5, 0) + mulblank(5, 1, 9);
  return xls({{u"S", cells}}, sst(2, {sst_item(u"id", false) + sst_item(u" x ", false)}));
}

// Sheet "S": the header "s", then one string of the table a row.
inline std::string continued_strings_book() {
  // Each CONTINUE that carries on a string's characters starts with a flag byte of its own, so
  // a string may switch between 8-bit and 16-bit characters; its rich-text runs and extended
  // data continue without one.
  const std::string hdr_rich = le16(4) + std::string("\x0C", 1) + le16(2) + le32(5);  // 8-bit, runs, extended data
  const std::vector<std::string> pieces = {
      sst_item(u"s", false) + le16(6) + std::string(1, '\0') + "abc",
      "\x01" + chars16(u"✓ef") + le16(4) + std::string("\x01", 1) + chars16(u"Ωω"),
      std::string(1, '\0') + "xy" + hdr_rich + "rich" + std::string(3, '\0'),
      std::string(5 + 5, '\0') + le16(3) + std::string(1, '\0'),
      "\x01" + chars16(u"end") + sst_item(u"", false) + le16(2) + std::string("\x01", 1) + le16(0xD83D),
      "\x01" + le16(0xDE00) + le16(1) + std::string("\x01", 1) + le16(0xDC00),
  };
  std::string cells = label_sst(0, 0, 0);
  for (std::uint16_t i = 1; i <= 7; ++i) cells += label_sst(i, 0, i);
  return xls({{u"S", cells}}, sst(8, pieces));
}

}  // namespace tbx::xls_build
