// The Avro writer over generated rows (inference is the reader's own schema here, then deep
// coercion and encoding), and the reader over the file it wrote.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "avro/reader.hpp"
#include "avro/writer.hpp"

namespace {

using tbx::reader::Value;
using RType = tbx::reader::DataType;
using RField = tbx::reader::Field;

const RType& schema() {
  static const RType s = RType::object({
      RField("id", RType::integer(), false),
      RField("name", RType::string(), true),
      RField("score", RType::float64(), true),
      RField("ok", RType::boolean(), true),
      RField("at", RType::datetime(), true),
      RField("price", RType::decimal(12, 2), true),
      RField("tags", RType::array(RType::string()), true),
  });
  return s;
}

class Generated final : public tbx::reader::ValueReader {
 public:
  explicit Generated(std::int64_t rows) : rows_(rows) {
    for (const RField& f : schema().fields()) keys_.emplace_back(f.name);
  }
  tbx::Result<bool> next(Value& out) override {
    if (i_ == rows_) return false;
    tbx::reader::Object o;
    o.reserve(keys_.size());
    o.push_unique(keys_[0], Value::integer(i_));
    o.push_unique(keys_[1], i_ % 10 ? Value::string("name number " + std::to_string(i_ % 1000)) : Value());
    o.push_unique(keys_[2], Value::float64(static_cast<double>(i_) / 7));
    o.push_unique(keys_[3], Value::boolean(i_ % 3 == 0));
    o.push_unique(keys_[4], Value::datetime(1700000000000 + i_));
    o.push_unique(keys_[5], Value::decimal(tbx::BigInt(i_ * 101 - 5000), 12, 2));
    o.push_unique(keys_[6], Value::array({Value::string("a"), Value::string("bc")}));
    out = Value::object(std::move(o));
    ++i_;
    return true;
  }
  tbx::Result<RType> infer_schema() override { return schema(); }
  void reset() override { i_ = 0; }

 private:
  std::int64_t rows_;
  std::int64_t i_ = 0;
  std::vector<tbx::reader::Key> keys_;
};

constexpr std::int64_t kRows = 100000;

std::string temp_path() { return "/tmp/tbx_bench_avro_" + std::to_string(::getpid()) + ".avro"; }

void write_file(const std::string& path) {
  auto out = tbx::io::BufferedOutput::create(path);
  auto r = tbx::avro::writer::write(std::move(*out), std::make_unique<Generated>(kRows), tbx::avro::writer::Options{false});
  if (!r) std::abort();
}

void BM_AvroWrite(benchmark::State& state) {
  const std::string path = temp_path();
  for (auto _ : state) write_file(path);
  state.SetItemsProcessed(state.iterations() * kRows);
  std::remove(path.c_str());
}
BENCHMARK(BM_AvroWrite)->Unit(benchmark::kMillisecond);

void BM_AvroRead(benchmark::State& state) {
  const std::string path = temp_path();
  write_file(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  std::remove(path.c_str());
  auto reader = tbx::avro::reader::Reader::open(bytes);
  if (!reader) std::abort();
  Value v;
  for (auto _ : state) {
    (*reader)->reset();
    std::int64_t n = 0;
    while (*(*reader)->next(v)) ++n;
    if (n != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AvroRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
