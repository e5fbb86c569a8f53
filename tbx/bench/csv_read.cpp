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

// Opens the CSV file at `path` (its schema pass over every record) once per iteration and, when
// `read_records`, reads every record after; then removes the file.
void open_and_read(benchmark::State& state, const std::string& path, std::int64_t bytes, bool read_records) {
  tbx::csv::reader::Options options;
  for (auto _ : state) {
    auto reader = tbx::reader::new_reader_from_file(path, tbx::erlang::ReaderOptions(options));
    if (!reader) {
      state.SkipWithError(reader.error().display().c_str());
      break;
    }
    std::size_t n = 0;
    if (read_records) {
      tbx::reader::Value v;
      while (*(*reader)->next(v)) ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  std::remove(path.c_str());
}

void read_file(benchmark::State& state, const char* kind) {
  const std::string path = make_file(kind, 200'000);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  std::fclose(f);
  open_and_read(state, path, bytes, true);
}

void BM_CsvReadAscii(benchmark::State& state) { read_file(state, "ascii"); }
void BM_CsvReadUtf8(benchmark::State& state) { read_file(state, "utf8"); }
BENCHMARK(BM_CsvReadAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvReadUtf8)->Unit(benchmark::kMillisecond);

// Records shaped like the end-to-end benchmark's input: ints, two-decimal (or whole) and longer floats,
// short texts, a quoted city that holds the delimiter, a note that is quoted with doubled quotes
// in one record of ten and empty in one of twenty. Arg 0: opening only (the schema pass over
// every record); 1: opening and then every record.
void BM_CsvReadMixed(benchmark::State& state) {
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
  const char* cities[] = {"Berlin", "Paris", "\"Portland, OR\"", "Tokyo", "\"Austin, TX\"", "Lima"};
  std::string text = "id,quantity,price,ratio,name,city,note,code\n";
  std::uint64_t seed = 1;
  auto next = [&seed](std::uint64_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  for (std::size_t i = 0; i < 200'000; ++i) {
    text += std::to_string(i) + ',' + std::to_string(static_cast<long>(next(5500)) - 500) + ',';
    text += std::to_string(next(10000));
    if (next(10) != 0) text += '.' + std::to_string(10 + next(90));  // some prices are whole
    text += ",0.";
    text += std::to_string(10000000 + next(90000000)) + ',' + words[next(8)] + ' ' + words[next(8)] + ',';
    text += std::string(cities[next(6)]) + ',';
    std::string note;
    for (std::size_t w = 3 + next(6); w > 0; --w) note += std::string(words[next(8)]) + (w > 1 ? " " : "");
    const std::uint64_t kind = next(20);
    if (kind < 2) note = "\"" + note + ", said \"\"" + words[next(8)] + "\"\"\"";
    if (kind == 2) note.clear();
    text += note + ',' + std::to_string(10000 + next(90000)) + '\n';
  }
  const std::string path = "/tmp/bench_csv_read_mixed_" + std::to_string(::getpid()) + ".csv";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  open_and_read(state, path, static_cast<std::int64_t>(text.size()), state.range(0) == 1);
}
BENCHMARK(BM_CsvReadMixed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
