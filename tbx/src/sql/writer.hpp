// The SQL writer: an optional CREATE TABLE and one INSERT carrying every row, for PostgreSQL,
// MySQL or SQLite.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/datatype.hpp"
#include "reader/value_reader.hpp"
#include "sql/options.hpp"

namespace tbx::sql::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options);

// The name as a quoted identifier of the dialect, closing quotes inside it doubled.
Result<void> write_identifier(io::BufferedOutput& out, Syntax syntax, std::string_view name);
void write_identifier(std::string& out, Syntax syntax, std::string_view name);

// The column type of the dialect ("bigint", "VARCHAR(1024)", "TEXT", ...).
std::string data_type(Syntax syntax, const tbx::reader::DataType& type);

// The literal of a value of a column of type `column`, appended to `out`.
Result<void> write_literal(std::string& out, Syntax syntax, const tbx::reader::DataType& column,
                           const tbx::reader::Value& value, std::string& scratch);

}  // namespace tbx::sql::writer
