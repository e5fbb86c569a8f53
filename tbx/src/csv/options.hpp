// The option records of the CSV reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "encoding/encoding.hpp"
#include "reader/datatype.hpp"
#include "record/record.hpp"

namespace tbx::csv::reader {

// The separators with which text cells are converted to numbers.
enum class NumberFormat : std::uint8_t { US, European };

constexpr char decimal_separator(NumberFormat f) { return f == NumberFormat::US ? '.' : ','; }
constexpr char thousands_separator(NumberFormat f) { return f == NumberFormat::US ? ',' : '.'; }

// An explicit input encoding, given in JSON as a WHATWG label.
struct Encoding {
  tbx::encoding::Encoding value = tbx::encoding::Encoding::Utf8;
  friend bool operator==(const Encoding&, const Encoding&) = default;
};

struct Options {
  std::uint8_t delimiter = ',';
  NumberFormat number_format = NumberFormat::US;
  bool has_headers = true;
  std::optional<Encoding> encoding;  // absent: byte-order mark or detection
  std::optional<std::vector<tbx::reader::Field>> schema;  // validated, not used
  friend bool operator==(const Options&, const Options&) = default;
};

const record::EnumDesc& enum_desc(NumberFormat);
const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::csv::reader

namespace tbx::csv::writer {

struct Options {
  std::uint8_t delimiter = ',';  // required in JSON
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::csv::writer
