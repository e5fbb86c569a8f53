// Reading a generated CSV file through the CSV reader: opening (header, inference over every
// record) and then every record as an Object.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "csv/options.hpp"
#include "erlang/erlang.hpp"
#include "reader/open.hpp"

namespace {

std::string make_file(const char* kind, std::size_t rows) {
  std::string path = "/tmp/bench_csv_read_" + std::string(kind) + "_" + std::to_string(::getpid()) + ".csv";
  std::string text = "id,name,price,active,note\n";
  for (std::size_t i = 0; i < rows; ++i) {
    text += std::to_string(i);
    text += kind[0] == 'u' ? ",M\xC3\xBCller " : ",Smith ";
    text += std::to_string(i % 977);
    text += ',';
    text += std::to_string(i % 1000) + "." + std::to_string(i % 100);
    text += i % 3 ? ",true," : ",false,";
    text += "\"some, quoted text\"\n";
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

void read_file(benchmark::State& state, const char* kind) {
  const std::string path = make_file(kind, 200'000);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  std::fclose(f);
  tbx::csv::reader::Options options;
  for (auto _ : state) {
    auto reader = tbx::reader::new_reader_from_file(path, tbx::erlang::ReaderOptions(options));
    if (!reader) {
      state.SkipWithError(reader.error().display().c_str());
      break;
    }
    tbx::reader::Value v;
    std::size_t n = 0;
    while (*(*reader)->next(v)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  std::remove(path.c_str());
}

void BM_CsvReadAscii(benchmark::State& state) { read_file(state, "ascii"); }
void BM_CsvReadUtf8(benchmark::State& state) { read_file(state, "utf8"); }
BENCHMARK(BM_CsvReadAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvReadUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
