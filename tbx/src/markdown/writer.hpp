// The Markdown writer: a pipe table, names and cells written as they are.
#pragma once

#include <memory>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "markdown/options.hpp"
#include "reader/value_reader.hpp"

namespace tbx::markdown::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options);

}  // namespace tbx::markdown::writer
