// The HTML writer: the rows as one <table> fragment, every cell escaped for HTML text content.
#pragma once

#include <memory>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/value_reader.hpp"

namespace tbx::html::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input);

}  // namespace tbx::html::writer
