// Test helpers: a ValueReader over a list of values, and a record builder.
#pragma once

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "reader/infer.hpp"
#include "reader/value_reader.hpp"

namespace tbx::support {

// Gives its values in order; can be told to fail at a position. Counts resets.
class VectorReader : public reader::ValueReader {
 public:
  explicit VectorReader(std::vector<reader::Value> values, std::optional<std::size_t> fail_at = std::nullopt)
      : values_(std::move(values)), fail_at_(fail_at) {}
  Result<bool> next(reader::Value& out) override {
    if (fail_at_ && pos_ == *fail_at_) return Error::custom("reader failed");
    if (pos_ == values_.size()) return false;
    out = values_[pos_++];
    return true;
  }
  Result<reader::DataType> infer_schema() override { return reader::infer_schema(*this); }
  void reset() override {
    pos_ = 0;
    ++resets;
  }
  int resets = 0;

 private:
  std::vector<reader::Value> values_;
  std::optional<std::size_t> fail_at_;
  std::size_t pos_ = 0;
};

// A reader with a schema of its own (as the CSV and columnar readers have).
class FixedSchemaReader : public VectorReader {
 public:
  FixedSchemaReader(reader::DataType schema, std::vector<reader::Value> values,
                    std::optional<std::size_t> fail_at = std::nullopt)
      : VectorReader(std::move(values), fail_at), schema_(std::move(schema)) {}
  Result<reader::DataType> infer_schema() override { return schema_; }

 private:
  reader::DataType schema_;
};

inline reader::Value record(std::initializer_list<std::pair<const char*, reader::Value>> members) {
  reader::Object o;
  for (const auto& [k, v] : members) o.insert(reader::Key(k), v);
  return reader::Value::object(std::move(o));
}

inline reader::Value array(std::initializer_list<reader::Value> items) { return reader::Value::array(items); }

}  // namespace tbx::support
