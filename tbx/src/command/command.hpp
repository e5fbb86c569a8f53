// The command record: what a caller asks the core library to do, tagged in JSON by "type".
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "erlang/erlang.hpp"
#include "error/error.hpp"
#include "jsonlib/json.hpp"
#include "record/record.hpp"

namespace tbx::command {

struct Convert {
  std::string read_file;
  erlang::ReaderOptions reader_options;
  std::string write_file;
  erlang::WriterOptions writer_options;
  friend bool operator==(const Convert&, const Convert&) = default;
};

struct QueryParquet {
  std::string file;
  std::string table_name;  // the name of the view over the file
  std::string sql_statement;
  std::uint64_t page_index = 0;  // 0-based
  friend bool operator==(const QueryParquet&, const QueryParquet&) = default;
};

struct SummarizeParquet {
  std::string file;
  friend bool operator==(const SummarizeParquet&, const SummarizeParquet&) = default;
};

const record::RecordDesc& record_desc(const Convert*);
const record::RecordDesc& record_desc(const QueryParquet*);
const record::RecordDesc& record_desc(const SummarizeParquet*);

// Members in order: Convert ("convert"), QueryParquet ("query_parquet"), SummarizeParquet
// ("summarize_parquet").
struct Command : std::variant<Convert, QueryParquet, SummarizeParquet> {
  using Base = std::variant<Convert, QueryParquet, SummarizeParquet>;
  using Base::Base;
  Command() = default;
  // The command or a CustomError holding the reader's message.
  static Result<Command> deserialize(const jsonlib::Json& value);
  friend bool operator==(const Command&, const Command&) = default;
};

void write_debug(record::DebugWriter& w, const Command& c);

}  // namespace tbx::command
