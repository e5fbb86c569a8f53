// The Arrow IPC file writer: the reader's rows as record batches of at most 5000 rows.
#pragma once

#include <memory>

#include "arrow/options.hpp"
#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/value_reader.hpp"

namespace tbx::arrow::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options& options);

}  // namespace tbx::arrow::writer
