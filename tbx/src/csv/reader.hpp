// The CSV reader: records of delimited text as Objects whose values already have the column
// types inferred over the whole input at opening.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv/as_read.hpp"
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
  // With CsvLines::Noted the pass also tells which records stand in the input as the CSV
  // writer's lines for them (lines_as_read), at a small cost; `max_others` bounds the records
  // kept for it.
  static Result<std::unique_ptr<Reader>> open(io::TextInput input, const Options& options,
                                              CsvLines lines = CsvLines::Noted,
                                              std::size_t max_others = AsReadRecords::kMaxOthers);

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

  // The data records, as they stand in the input, are the lines the CSV writer writes for them
  // with this reader's delimiter, but for those that start at the `others` offsets (just after
  // the line end of the record before, so with any blank line before them), up to `end`, where
  // the last record ends; and but for the zeros after the point of Float cells at the `cuts`
  // offsets, with for each its length and column in `cut_sizes` (left out where the column is a
  // Float column). With `complete` false, the records from the last offset of `others` on were
  // not looked at. Null where that is not known (decoded text, a column whose values are
  // converted otherwise), not asked for, or the file's length has changed since it was read.
  struct LinesAsRead {
    RisingOffsets others;
    RisingOffsets cuts;
    Varints cut_sizes;
    std::uint64_t end;
    bool complete;
  };
  const LinesAsRead* lines_as_read() const;
  // The input from where reading has got to `to` as it stands, given to `sink` in pieces (see
  // Parser::pass_through_to); the records after are read from there. Only with lines_as_read.
  // The parser's errors become CsvError; the sink's are returned as they are.
  template <class Sink>
  Result<void> pass_through_to(std::uint64_t to, Sink& sink) {
    struct Tracked {
      Sink& sink;
      bool failed = false;
      Result<void> piece(std::string_view bytes, bool lasting) { return track(sink.piece(bytes, lasting)); }
      Result<void> settle() { return track(sink.settle()); }
      Result<void> track(Result<void> r) {
        failed = !r;
        return r;
      }
    } tracked{sink};
    auto r = parser_.pass_through_to(to, tracked);
    if (!r && !tracked.failed) return Error::csv(r.error().display());
    return r;
  }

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
  std::optional<LinesAsRead> lines_as_read_;
};

}  // namespace tbx::csv::reader
