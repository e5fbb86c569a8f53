// The CSV reader: records of delimited text as Objects whose values already have the column
// types inferred over the whole input at opening.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv/options.hpp"
#include "csv/parser.hpp"
#include "error/error.hpp"
#include "io/transcoding_reader.hpp"
#include "reader/datatype.hpp"
#include "reader/parse.hpp"
#include "reader/value.hpp"
#include "reader/value_reader.hpp"

namespace tbx::csv::reader {

class Reader final : public tbx::reader::ValueReader {
 public:
  // Reads the header row (or makes column names), infers every column's type and nullability
  // over all records, and rewinds to the first data record.
  static Result<std::unique_ptr<Reader>> open(io::TextInput input, const Options& options);

  Result<bool> next(tbx::reader::Value& out) override;
  // The inferred fields as an Object type; never reads input.
  Result<tbx::reader::DataType> infer_schema() override;
  void reset() override;

  const std::vector<tbx::reader::Field>& fields() const { return fields_; }

  // The records as text, for a writer that prints values as text: it may copy a cell whose
  // value it would print as the cell's own text, rather than build the value. Only where the
  // column names are distinct, so that a row's fields are the record's cells in order.
  bool names_distinct() const { return keys_distinct_; }
  std::uint8_t delimiter() const { return delimiter_; }
  // How each column's cells become values: the common kinds straight from the text, the rest
  // (and any cell those shortcuts do not take) through the coercion.
  enum class Fill : std::uint8_t { Text, Int, Float, Coerce };
  Fill fill(std::size_t column) const { return fill_[column]; }
  // The next record as read (cells untrimmed, perhaps more or fewer than the columns), or null
  // at the end; valid until the next read. The same record next() would convert.
  Result<const Record*> next_record() {
    auto more = parser_.read_record(record_);
    if (!more) return Error::csv(more.error().display());
    return *more ? &record_ : nullptr;
  }
  // The value of a column's cell (trimmed and not empty), as next() gives it.
  Result<void> cell_value(std::size_t column, std::string_view cell, tbx::reader::Value& out);

 private:
  Reader(io::TextInput input, Parser parser, bool has_headers);
  Result<void> rewind();
  Result<void> fill_cell(std::size_t column, std::string_view cell, tbx::reader::Value& v);

  io::TextInput input_;  // owns the file the parser reads
  Parser parser_;
  bool has_headers_;
  std::uint8_t delimiter_ = ',';
  std::vector<tbx::reader::Field> fields_;
  std::vector<tbx::reader::Key> keys_;  // the column names, made once
  bool keys_distinct_ = true;
  std::vector<Fill> fill_;
  Record record_;
  tbx::reader::ParseOptions parse_options_;
};

}  // namespace tbx::csv::reader
