// A ValueReader over values in memory, with a given schema, for the Arrow tests.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "reader/value_reader.hpp"

namespace tbx::testing {

class VectorReader final : public reader::ValueReader {
 public:
  VectorReader(reader::DataType schema, std::vector<reader::Value> values)
      : schema_(std::move(schema)), values_(std::move(values)) {}
  // Fails at value `index` (0-based) with `error`.
  VectorReader& fail_at(std::size_t index, Error error) {
    fail_index_ = index;
    error_ = std::move(error);
    return *this;
  }
  Result<bool> next(reader::Value& out) override {
    if (fail_index_ && pos_ == *fail_index_) return error_;
    if (pos_ >= values_.size()) return false;
    out = values_[pos_++];
    return true;
  }
  // Counts the schema requests into `calls`.
  VectorReader& count_schema_calls(int& calls) {
    schema_calls_ = &calls;
    return *this;
  }
  Result<reader::DataType> infer_schema() override {
    if (schema_calls_) ++*schema_calls_;
    return schema_;
  }
  void reset() override { pos_ = 0; }

 private:
  reader::DataType schema_;
  std::vector<reader::Value> values_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> fail_index_;
  Error error_;
  int* schema_calls_ = nullptr;
};

inline reader::Value record(std::vector<std::pair<const char*, reader::Value>> members) {
  reader::Object o;
  for (auto& [k, v] : members) o.insert(reader::Key(k), std::move(v));
  return reader::Value::object(std::move(o));
}

}  // namespace tbx::testing
