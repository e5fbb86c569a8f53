// The JSON writer: every value of the reader, as it comes, in one of three layouts.
#pragma once

#include <memory>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "json/options.hpp"
#include "reader/value_reader.hpp"

namespace tbx::json::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options);

}  // namespace tbx::json::writer
