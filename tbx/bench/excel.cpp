// The xlsx writer and the xlsx reader over a table of 100,000 rows of four columns (a number, a
// text, a boolean and a float), written to /dev/null and read back from memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "excel/reader.hpp"
#include "excel/writer.hpp"
#include "reader/infer.hpp"

namespace {

using tbx::reader::Value;

constexpr std::int64_t kRows = 100'000;

class TableReader : public tbx::reader::ValueReader {
 public:
  TableReader() : keys_{"id", "name", "ok", "x"} {}
  tbx::Result<bool> next(Value& out) override {
    if (pos_ == kRows) return false;
    tbx::reader::Object o;
    o.insert(keys_[0], Value::integer(pos_));
    o.insert(keys_[1], Value::string("name " + std::to_string(pos_ % 1000)));
    o.insert(keys_[2], Value::boolean(pos_ % 2 == 0));
    o.insert(keys_[3], Value::float64(static_cast<double>(pos_) * 0.25));
    out = Value::object(std::move(o));
    ++pos_;
    return true;
  }
  tbx::Result<tbx::reader::DataType> infer_schema() override { return tbx::reader::infer_schema(*this); }
  void reset() override { pos_ = 0; }

 private:
  tbx::reader::Key keys_[4];
  std::int64_t pos_ = 0;
};

void BM_XlsxWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto r = tbx::excel::writer::write(tbx::io::BufferedOutput(::open("/dev/null", O_WRONLY)),
                                       std::make_unique<TableReader>(), tbx::excel::writer::Options{});
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_XlsxWrite)->Unit(benchmark::kMillisecond);

std::string written_book() {
  char path[] = "/tmp/tbx-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  (void)tbx::excel::writer::write(tbx::io::BufferedOutput(fd), std::make_unique<TableReader>(),
                                  tbx::excel::writer::Options{});
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  ::unlink(path);
  return s.str();
}

void BM_XlsxRead(benchmark::State& state) {
  const std::string book = written_book();
  for (auto _ : state) {
    auto r = tbx::excel::reader::Reader::open(std::string_view(book), {"Sheet1", tbx::excel::reader::Format::Xlsx});
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    Value v;
    while (*(*r)->next(v)) benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(book.size()));
}
BENCHMARK(BM_XlsxRead)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
