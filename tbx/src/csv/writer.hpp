// The CSV writer: a header line of the schema's field names, then one line per record.
#pragma once

#include <cstdint>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/value_reader.hpp"

namespace tbx::csv::writer {

// Every record has the schema's fields in order, each cell the text form of its value. A field
// is quoted only when it holds the delimiter, a double quote, a carriage return or a line feed
// (quotes inside doubled); every record ends with a line feed; a record whose only field is
// empty, or that has no field, is written as "" so that no line is blank.
// A failed write is CsvError with the I/O error's text; a failed final flush is IoError.
//
// From the CSV reader, cells whose values would print as their own text are copied as they
// stand, and runs of records that are their own output lines are passed through
// (CellCopy::WhenPossible); CellCopy::Never builds every value, for tests that compare the two.
enum class CellCopy : std::uint8_t { WhenPossible, Never };
Result<void> write(io::BufferedOutput out, tbx::reader::ValueReaderPtr reader, std::uint8_t delimiter,
                   CellCopy cells = CellCopy::WhenPossible);

}  // namespace tbx::csv::writer
