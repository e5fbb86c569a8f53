#include "csv/header.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tbx::csv {

std::string clean_header_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(cell.data());
  const auto n = static_cast<std::int32_t>(cell.size());
  std::int32_t i = 0;
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    bool keep;
    if (c < 0) {
      keep = false;  // not reached for decoded text
    } else if (c < 0x80) {
      keep = c >= 0x20 && c <= 0x7E;
    } else {
      auto cat = u_charType(c);
      keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || cat == U_DECIMAL_DIGIT_NUMBER ||
             cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
    }
    if (keep) out.append(cell.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string HeaderNamer::clean_header_name(std::string_view cell) {
  std::string name = clean_header_cell(cell);
  std::uint32_t& count = counts_[name];
  ++count;
  if (count > 1) {
    name += '_';
    name += std::to_string(count);
  }
  return name;
}

std::vector<std::string> default_column_names(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) names.push_back("column_" + std::to_string(i));
  return names;
}

}  // namespace tbx::csv
