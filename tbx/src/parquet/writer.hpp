// The Parquet file writer: the reader's rows as uncompressed Parquet, row groups of at most
// 1,048,576 rows, fed by struct arrays of at most 5000 rows.
#pragma once

#include <memory>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "parquet/options.hpp"
#include "reader/value_reader.hpp"

namespace tbx::parquet::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options& options);

}  // namespace tbx::parquet::writer
