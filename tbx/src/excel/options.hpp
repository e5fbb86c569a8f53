// The option records of the Excel reader and the xlsx writer.
#pragma once

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace tbx::excel::reader {

// The workbook format of the input file (its content and extension are not consulted).
enum class Format : std::uint8_t { Xls, Xlsx, Ods };

struct Options {
  std::string sheet_name;  // required; matched byte for byte
  Format format = Format::Xlsx;  // required
  friend bool operator==(const Options&, const Options&) = default;
};

const record::EnumDesc& enum_desc(Format);
const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::excel::reader

namespace tbx::excel::writer {

struct Options {
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::excel::writer
