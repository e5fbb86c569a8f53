// The Parquet summary command: a profile of every column of a Parquet file (distinct texts,
// numeric range, null count) with the SQL type DuckDB gives it, printed as one JSON object.
#pragma once

#include <string>

#include "command/command.hpp"
#include "error/error.hpp"

namespace tbx::command {

inline constexpr std::int64_t kSummaryBatchRows = 1024;

// The summary object as compact JSON text (columns in file order).
Result<std::string> summarize_parquet_json(const SummarizeParquet& summary);
// Runs the summary and writes its object to standard output.
Result<void> summarize_parquet(const SummarizeParquet& summary);

}  // namespace tbx::command
