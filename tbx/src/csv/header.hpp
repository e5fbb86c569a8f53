// Column names of the CSV reader: cleaned header cells made distinct, or default names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tbx::csv {

// Keeps printable ASCII (space to tilde) and the non-ASCII characters that are Alphabetic or of
// a numeric general category (Nd, Nl, No); drops everything else (controls, symbols, emoji, ...).
std::string clean_header_cell(std::string_view cell);

// Names the columns of a header row: each cell cleaned; the n-th repeat of a cleaned name gets
// "_n" ("a", "a_2", "a_3"). Only cleaned names are counted.
class HeaderNamer {
 public:
  std::string clean_header_name(std::string_view cell);

 private:
  std::unordered_map<std::string, std::uint32_t> counts_;
};

// "column_1", "column_2", ...
std::vector<std::string> default_column_names(std::size_t count);

}  // namespace tbx::csv
