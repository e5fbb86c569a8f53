// The XML writer: a <root> element with one <row> per record and one child element per field.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/value_reader.hpp"

namespace tbx::xml::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input);

// The field name with every run of non-word characters (Unicode word class: letters, marks,
// decimal digits, connector punctuation, join controls) replaced by one "_".
std::string element_name(std::string_view field_name);

}  // namespace tbx::xml::writer
