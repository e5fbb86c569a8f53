// The one entry through which a conversion gets its input: the file mapped, the reader of the
// chosen format built over it.
#pragma once

#include <string>

#include "csv/as_read.hpp"
#include "erlang/erlang.hpp"
#include "error/error.hpp"
#include "reader/value_reader.hpp"

namespace tbx::reader {

// Maps the file at `path` read-only (IoError when it cannot be opened or mapped; the handle is
// closed before returning) and builds the reader of the options' format over the mapping,
// which the reader then owns. A reader's own failure to open is returned unchanged.
// `csv_lines`: see csv::reader::Reader::open.
Result<ValueReaderPtr> new_reader_from_file(const std::string& path, erlang::ReaderOptions options,
                                            csv::CsvLines csv_lines = csv::CsvLines::Noted);

}  // namespace tbx::reader
