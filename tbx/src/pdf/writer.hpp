// The PDF writer: the rows as one HTML table, rendered by the external program wkhtmltopdf.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "pdf/options.hpp"
#include "reader/value_reader.hpp"

namespace tbx::pdf::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options);

// The shortest decimal text that reads back as the same 32-bit float, without exponent.
std::string margin_text(float margin);

// The arguments of the wkhtmltopdf run (without the program name).
std::vector<std::string> wkhtmltopdf_arguments(const Options& options, std::string_view html_path,
                                               std::string_view pdf_path);

}  // namespace tbx::pdf::writer
