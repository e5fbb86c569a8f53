// Hot paths of every cell: inferring a type from text, converting text to the column type,
// coercing a value to its field type, and the CSV writer over rows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "csv/writer.hpp"
#include "reader/coerce.hpp"
#include "reader/infer.hpp"
#include "reader/parse.hpp"

using namespace tbx::reader;

namespace {

const std::vector<std::string> kCells = {"42", "-17", "3.14159", "1,234.5", "true", "hello world", "",
                                         "2024-01-01", "Portland, OR", "0.000123", "99999", "some longer text cell"};

void BM_InferBytes(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& c : kCells) benchmark::DoNotOptimize(infer_bytes(c));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells.size()));
}
BENCHMARK(BM_InferBytes);

void BM_CoerceBytesInt(benchmark::State& state) {
  DataType t = DataType::integer();
  ParseOptions o;
  for (auto _ : state) benchmark::DoNotOptimize(coerce_bytes("1234567", t, o));
}
BENCHMARK(BM_CoerceBytesInt);

void BM_CoerceBytesFloat(benchmark::State& state) {
  DataType t = DataType::float64();
  ParseOptions o;
  for (auto _ : state) benchmark::DoNotOptimize(coerce_bytes("1234.5678", t, o));
}
BENCHMARK(BM_CoerceBytesFloat);

void BM_CoerceValueSameKind(benchmark::State& state) {
  DataType t = DataType::integer();
  Value v = Value::integer(5);
  for (auto _ : state) benchmark::DoNotOptimize(coerce_value(v, t, false));
}
BENCHMARK(BM_CoerceValueSameKind);

// Rows of 8 cells with keys shared across records, as the CSV reader gives them.
class RepeatReader : public ValueReader {
 public:
  explicit RepeatReader(std::size_t n) : n_(n) {
    std::vector<Field> fields;
    for (int i = 0; i < 8; ++i) {
      keys_.emplace_back("column_" + std::to_string(i));
      fields.emplace_back(keys_.back().str(), i % 3 == 0 ? DataType::integer() : i % 3 == 1 ? DataType::float64() : DataType::string(), false);
    }
    schema_ = DataType::object(std::move(fields));
  }
  tbx::Result<bool> next(Value& out) override {
    if (i_ == n_) return false;
    ++i_;
    Object o;
    o.reserve(8);
    for (int c = 0; c < 8; ++c) {
      Value v = c % 3 == 0 ? Value::integer(static_cast<int64_t>(i_) * 31) : c % 3 == 1 ? Value::float64(i_ * 0.25) : Value::string("text, with comma");
      o.push_unique(keys_[c], std::move(v));
    }
    out = Value::object(std::move(o));
    return true;
  }
  tbx::Result<DataType> infer_schema() override { return schema_; }
  void reset() override { i_ = 0; }

 private:
  std::size_t n_, i_ = 0;
  std::vector<Key> keys_;
  DataType schema_;
};

void BM_CsvWriter(benchmark::State& state) {
  const std::size_t rows = 10000;
  for (auto _ : state) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto r = tbx::csv::writer::write(tbx::io::BufferedOutput(fd), std::make_unique<RepeatReader>(rows), ',');
    if (!r) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}
BENCHMARK(BM_CsvWriter);

}  // namespace

BENCHMARK_MAIN();
