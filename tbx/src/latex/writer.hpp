// The LaTeX writer: a table environment holding a centred tabular, every text escaped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "latex/options.hpp"
#include "reader/datatype.hpp"
#include "reader/value_reader.hpp"

namespace tbx::latex::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options);

// The bold header row of the field names.
Result<void> write_header(io::BufferedOutput& out, const std::vector<tbx::reader::Field>& fields);

// The text with the ten special characters of LaTeX escaped, in one pass.
std::string escape_latex(std::string_view text);
void append_escaped(std::string& out, std::string_view text);

}  // namespace tbx::latex::writer
