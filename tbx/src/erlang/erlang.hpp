// The option unions of a conversion: one member per input or output format, tagged in JSON by
// "format_id" (its name, or its position as an integer).
#pragma once

#include <variant>

#include "arrow/options.hpp"
#include "avro/options.hpp"
#include "csv/options.hpp"
#include "error/error.hpp"
#include "excel/options.hpp"
#include "json/options.hpp"
#include "jsonlib/json.hpp"
#include "latex/options.hpp"
#include "markdown/options.hpp"
#include "parquet/options.hpp"
#include "pdf/options.hpp"
#include "record/record.hpp"
#include "sql/options.hpp"

namespace tbx::erlang {

// The HTML and XML writers take no options; their members are records without fields.
struct Html {
  friend bool operator==(const Html&, const Html&) = default;
};
struct Xml {
  friend bool operator==(const Xml&, const Xml&) = default;
};
const record::RecordDesc& record_desc(const Html*);
const record::RecordDesc& record_desc(const Xml*);

// Members in order: Csv, Json, Excel, Avro, Parquet, Arrow.
struct ReaderOptions
    : std::variant<csv::reader::Options, json::reader::Options, excel::reader::Options, avro::reader::Options,
                   parquet::reader::Options, arrow::reader::Options> {
  using Base = std::variant<csv::reader::Options, json::reader::Options, excel::reader::Options,
                            avro::reader::Options, parquet::reader::Options, arrow::reader::Options>;
  using Base::Base;
  ReaderOptions() = default;
  static Result<ReaderOptions> deserialize(const jsonlib::Json& value);
  friend bool operator==(const ReaderOptions&, const ReaderOptions&) = default;
};

// Members in order: Csv, Json, Sql, Html, Xml, Avro, Parquet, Arrow, Excel, Markdown, Pdf, Latex.
struct WriterOptions
    : std::variant<csv::writer::Options, json::writer::Options, sql::writer::Options, Html, Xml,
                   avro::writer::Options, parquet::writer::Options, arrow::writer::Options,
                   excel::writer::Options, markdown::writer::Options, pdf::writer::Options,
                   latex::writer::Options> {
  using Base = std::variant<csv::writer::Options, json::writer::Options, sql::writer::Options, Html, Xml,
                            avro::writer::Options, parquet::writer::Options, arrow::writer::Options,
                            excel::writer::Options, markdown::writer::Options, pdf::writer::Options,
                            latex::writer::Options>;
  using Base::Base;
  WriterOptions() = default;
  static Result<WriterOptions> deserialize(const jsonlib::Json& value);
  friend bool operator==(const WriterOptions&, const WriterOptions&) = default;
};

// Debug forms: Csv(Options { ... }), Html.
void write_debug(record::DebugWriter& w, const ReaderOptions& o);
void write_debug(record::DebugWriter& w, const WriterOptions& o);

// Field kinds of the record reader.
struct ReaderOptionsKind {
  using type = ReaderOptions;
  static Result<type> read(const jsonlib::Json& v) { return ReaderOptions::deserialize(v); }
  static void debug(record::DebugWriter& w, const type& o) { write_debug(w, o); }
};
struct WriterOptionsKind {
  using type = WriterOptions;
  static Result<type> read(const jsonlib::Json& v) { return WriterOptions::deserialize(v); }
  static void debug(record::DebugWriter& w, const type& o) { write_debug(w, o); }
};

}  // namespace tbx::erlang
