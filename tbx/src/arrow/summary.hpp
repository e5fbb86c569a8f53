// Column profiles of Arrow record batches: distinct texts (at most ten), numeric minimum and
// maximum, and null counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "columnar/array.hpp"
#include "error/error.hpp"

namespace tbx::arrow {

inline constexpr std::size_t kMaxDistinctValues = 10;

struct FieldNumberSummary {
  double min;
  double max;
  std::uint64_t null_count = 0;
};

struct StringSummary {
  std::vector<std::string> distinct_values;  // a set, in the order first met
  bool has_more_distinct_values = false;
  std::uint64_t null_count = 0;
};

struct OtherSummary {
  std::uint64_t null_count = 0;
};

// Members in order: String, Number, Other.
using FieldSummary = std::variant<StringSummary, FieldNumberSummary, OtherSummary>;

// The profile a column of this type starts with.
FieldSummary new_field_summary(const columnar::DataType& type);
// Folds one array into a profile (of the variant the array's type gives).
void update_field_summary(FieldSummary& summary, const columnar::Array& array);
// The JSON text of a profile: {"type":"String",...}, {"type":"Number",...} or {"type":"Other",...}.
void write_field_summary(std::string& out, const FieldSummary& summary);

// Column name to profile, in the order the names were first met.
using SummaryMap = std::vector<std::pair<std::string, FieldSummary>>;
// Yields the arrays of one batch in column order, nullopt at the end, or an error.
using ChunkSource = std::function<Result<std::optional<std::vector<columnar::ArrayPtr>>>()>;

// Profiles of the named columns over every chunk; the first error ends it. A later column with
// the name of an earlier one folds into the same profile when its type gives the same variant,
// and is skipped otherwise.
Result<SummaryMap> summarize_chunks(const std::vector<std::string>& columns, const ChunkSource& chunks);

}  // namespace tbx::arrow
