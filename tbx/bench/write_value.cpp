// Text rendering of cells: a mix of kinds, as a CSV or HTML writer renders them.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "util/util.hpp"

namespace {

using tbx::reader::Value;

std::vector<Value> make_cells() {
  std::vector<Value> cells;
  for (int i = 0; i < 10000; ++i) {
    switch (i % 10) {
      case 0: cells.push_back(Value::integer(i * 104729)); break;
      case 1: cells.push_back(Value::float64(i * 1.25 + 0.1)); break;
      case 2: cells.push_back(Value::string("short")); break;
      case 3: cells.push_back(Value::string("a longer text with <html> & entities " + std::to_string(i))); break;
      case 4: cells.push_back(Value::boolean(i % 3 == 0)); break;
      case 5: cells.push_back(Value()); break;
      case 6: cells.push_back(Value::decimal(tbx::BigInt(i) * 12345, 12, 2)); break;
      case 7: cells.push_back(Value::datetime(1'700'000'000'000 + i * 1000ll)); break;
      case 8: cells.push_back(Value::time(i * 1'000'000'123ll)); break;
      case 9: cells.push_back(Value::array({Value::integer(i), Value::string("x")})); break;
    }
  }
  return cells;
}

const std::vector<Value>& cells() {
  static const std::vector<Value> c = make_cells();
  return c;
}

std::size_t rendered_size() {
  std::string out;
  for (const Value& v : cells()) (void)tbx::util::write_value(out, v);
  return out.size();
}

void BM_WriteValueFile(benchmark::State& state) {
  tbx::io::BufferedOutput out(::open("/dev/null", O_WRONLY));
  for (auto _ : state)
    for (const Value& v : cells()) (void)tbx::util::write_value(out, v);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rendered_size()));
}
BENCHMARK(BM_WriteValueFile);

void BM_WriteValueHtmlEscaped(benchmark::State& state) {
  tbx::io::BufferedOutput out(::open("/dev/null", O_WRONLY));
  std::string scratch;
  for (auto _ : state)
    for (const Value& v : cells()) (void)tbx::util::write_value_html_escaped(out, scratch, v);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rendered_size()));
}
BENCHMARK(BM_WriteValueHtmlEscaped);

void BM_WriteValueZoned(benchmark::State& state) {
  std::string out;
  const Value v = Value::datetime(1'718'454'600'000, "America/New_York");
  for (auto _ : state) {
    out.clear();
    (void)tbx::util::write_value(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteValueZoned);

}  // namespace

BENCHMARK_MAIN();
