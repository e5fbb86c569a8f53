#include "arrow/summary.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "jsonlib/text.hpp"

namespace tbx::arrow {

using columnar::TypeId;

FieldSummary new_field_summary(const columnar::DataType& type) {
  switch (type.id()) {
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::Float32:
    case TypeId::Float64:
      return FieldNumberSummary{std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 0};
    case TypeId::Utf8: return StringSummary{};
    default: return OtherSummary{};
  }
}

namespace {

double number_at(const columnar::Array& a, std::int64_t i) {
  switch (a.id()) {
    case TypeId::Int32: return a.value<std::int32_t>(i);
    case TypeId::Int64: return static_cast<double>(a.value<std::int64_t>(i));
    case TypeId::Float32: return a.value<float>(i);
    default: return a.value<double>(i);
  }
}

}  // namespace

void update_field_summary(FieldSummary& summary, const columnar::Array& a) {
  if (auto* n = std::get_if<FieldNumberSummary>(&summary)) {
    for (std::int64_t i = 0; i < a.length(); ++i) {
      if (a.is_null(i)) {
        ++n->null_count;
        continue;
      }
      const double x = number_at(a, i);
      if (x < n->min) n->min = x;
      if (x > n->max) n->max = x;
    }
  } else if (auto* s = std::get_if<StringSummary>(&summary)) {
    for (std::int64_t i = 0; i < a.length(); ++i) {
      if (a.is_null(i)) {
        ++s->null_count;
        continue;
      }
      if (s->distinct_values.size() >= kMaxDistinctValues) {
        s->has_more_distinct_values = true;
        continue;
      }
      const std::string_view v = a.bytes(i);
      if (std::find(s->distinct_values.begin(), s->distinct_values.end(), v) == s->distinct_values.end())
        s->distinct_values.emplace_back(v);
    }
  } else {
    std::get<OtherSummary>(summary).null_count += static_cast<std::uint64_t>(a.null_count());
  }
}

void write_field_summary(std::string& out, const FieldSummary& summary) {
  if (const auto* s = std::get_if<StringSummary>(&summary)) {
    out += "{\"type\":\"String\",\"distinct_values\":[";
    for (std::size_t i = 0; i < s->distinct_values.size(); ++i) {
      if (i) out += ',';
      jsonlib::write_string(out, s->distinct_values[i]);
    }
    out += "],\"has_more_distinct_values\":";
    out += s->has_more_distinct_values ? "true" : "false";
    out += ",\"null_count\":" + std::to_string(s->null_count) + "}";
  } else if (const auto* n = std::get_if<FieldNumberSummary>(&summary)) {
    out += "{\"type\":\"Number\",\"min\":";
    jsonlib::write_float(out, n->min);
    out += ",\"max\":";
    jsonlib::write_float(out, n->max);
    out += ",\"null_count\":" + std::to_string(n->null_count) + "}";
  } else {
    out += "{\"type\":\"Other\",\"null_count\":" + std::to_string(std::get<OtherSummary>(summary).null_count) + "}";
  }
}

Result<SummaryMap> summarize_chunks(const std::vector<std::string>& columns, const ChunkSource& chunks) {
  SummaryMap map;
  std::unordered_map<std::string, std::size_t> index;
  for (;;) {
    TBX_TRY(auto chunk, chunks());
    if (!chunk) break;
    const std::size_t n = std::min(columns.size(), chunk->size());
    for (std::size_t i = 0; i < n; ++i) {
      const columnar::Array& a = *(*chunk)[i];
      auto [it, added] = index.try_emplace(columns[i], map.size());
      if (added) map.emplace_back(columns[i], new_field_summary(*a.type()));
      FieldSummary& s = map[it->second].second;
      if (s.index() != new_field_summary(*a.type()).index()) continue;
      update_field_summary(s, a);
    }
  }
  return map;
}

}  // namespace tbx::arrow
