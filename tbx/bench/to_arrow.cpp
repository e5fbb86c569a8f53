// to_arrow over generated rows (coercion, pushes, freezing 5000-row chunks), the same over rows
// shaped like CSV records refilled in place (only our side of CSV -> Arrow), those chunks written
// as an IPC file, the way back (an IPC file read as Values), and the chunks of the benchmark's
// CSV written as a Parquet file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "arrow/mapping.hpp"
#include "arrow/reader.hpp"
#include "columnar/ipc/writer.hpp"
#include "csv/options.hpp"
#include "erlang/erlang.hpp"
#include "parquet/format/file_writer.hpp"
#include "reader/open.hpp"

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

// Rows made on the fly into the caller's value, with keys made once.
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

void BM_ToArrow(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  for (auto _ : state) {
    auto it = tbx::arrow::to_arrow(std::make_unique<Generated>(rows));
    std::int64_t n = 0;
    for (;;) {
      auto c = it->next();
      if (!c || !*c) break;
      n += (**c)->length();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ToArrow)->Arg(100000)->Unit(benchmark::kMillisecond);

// The benchmark CSV's columns, as the CSV reader hands them over: one Object refilled in place
// from a pool of prepared cells.
const RType& csv_schema() {
  static const RType s = RType::object({
      RField("id", RType::integer(), true),
      RField("quantity", RType::integer(), true),
      RField("price", RType::float64(), true),
      RField("ratio", RType::float64(), true),
      RField("name", RType::string(), true),
      RField("city", RType::string(), true),
      RField("note", RType::string(), true),
      RField("code", RType::integer(), true),
  });
  return s;
}

class CsvShaped final : public tbx::reader::ValueReader {
 public:
  explicit CsvShaped(std::int64_t rows) : rows_(rows) {
    for (const RField& f : csv_schema().fields()) keys_.emplace_back(f.name);
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    for (int k = 0; k < kPool; ++k) {
      std::string note;
      for (int w = 0; w < 3 + k % 7; ++w) note += std::string(w ? " " : "") + words[(k + w) % 8];
      pool_.push_back({k, k % 5500 - 500, k * 1.25, 1.0 / (k + 1), std::string(words[k % 8]) + " " + words[k / 8 % 8],
                       k % 3 ? "Berlin" : "Portland, OR", k % 20 ? std::optional<std::string>(note) : std::nullopt,
                       10000 + k});
    }
  }
  // Refilled in place with the setters the CSV reader uses.
  tbx::Result<bool> next(Value& out) override {
    if (i_ == rows_) return false;
    const Cells& c = pool_[static_cast<std::size_t>(i_ % kPool)];
    if (!out.is(tbx::reader::ValueKind::Object) || out.as_object().size() != keys_.size()) {
      tbx::reader::Object o;
      for (std::size_t k = 0; k < keys_.size(); ++k) o.push_unique(keys_[k], Value());
      out = Value::object(std::move(o));
    }
    auto& o = out.as_object();
    o[0].value.assign_int(c.id);
    o[1].value.assign_int(c.quantity);
    o[2].value.assign_float(c.price);
    o[3].value.assign_float(c.ratio);
    o[4].value.assign_string(c.name);
    o[5].value.assign_string(c.city);
    if (c.note)
      o[6].value.assign_string(*c.note);
    else
      o[6].value.assign_null();
    o[7].value.assign_int(c.code);
    ++i_;
    return true;
  }
  tbx::Result<RType> infer_schema() override { return csv_schema(); }
  void reset() override { i_ = 0; }

 private:
  struct Cells {
    std::int64_t id, quantity;
    double price, ratio;
    std::string name, city;
    std::optional<std::string> note;
    std::int64_t code;
  };
  static constexpr int kPool = 997;
  std::int64_t rows_;
  std::int64_t i_ = 0;
  std::vector<tbx::reader::Key> keys_;
  std::vector<Cells> pool_;
};

void BM_ToArrowCsvShaped(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = std::make_unique<CsvShaped>(rows);
    state.ResumeTiming();
    auto it = tbx::arrow::to_arrow(std::move(reader));
    std::int64_t n = 0;
    for (;;) {
      auto c = it->next();
      if (!c || !*c) break;
      n += (**c)->length();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ToArrowCsvShaped)->Arg(100000)->Unit(benchmark::kMillisecond);

// A CSV file of `rows` records with the columns and the mix of the end-to-end benchmark's input.
std::string make_csv_file(std::size_t rows) {
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
                         "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"};
  const char* cities[] = {"Berlin", "Paris", "New York", "Tokyo", "Lagos", "Lima", "Oslo", "Cairo", "Sydney", "Quito",
                          "\"Portland, OR\"", "\"Austin, TX\"", "Rome", "Seoul"};
  std::mt19937_64 rng(20240601);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string text = "id,quantity,price,ratio,name,city,note,code\n";
  for (std::size_t i = 0; i < rows; ++i) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%zu,%d,%.2f,%.8f,", i, static_cast<int>(pick(5501)) - 500,
                  static_cast<double>(rng() % 1000000) / 100, static_cast<double>(rng() % 100000000) / 1e8);
    text += numbers;
    std::string name = words[pick(20)];
    name[0] = static_cast<char>(name[0] - 32);
    text += name + " " + words[pick(20)] + "," + cities[pick(14)] + ",";
    std::string note;
    for (std::size_t w = 0, n = 3 + pick(7); w < n; ++w) note += std::string(w ? " " : "") + words[pick(20)];
    const std::size_t r = pick(100);
    if (r < 10)
      text += "\"" + note + ", said \"\"" + words[pick(20)] + "\"\"\"";
    else if (r >= 15)
      text += note;
    text += "," + std::to_string(10000 + pick(90000)) + "\n";
  }
  const std::string path = "/tmp/bench_to_arrow_" + std::to_string(::getpid()) + ".csv";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// That file's records through the CSV reader, opened (and its types inferred) outside the
// timing; with `to_arrow`, also cut into chunks. The difference of the two is our side of
// CSV -> Arrow with the reader's own work in between, as in a conversion.
void csv_rows(benchmark::State& state, bool to_arrow) {
  const std::int64_t rows = state.range(0);
  const std::string path = make_csv_file(static_cast<std::size_t>(rows));
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = tbx::reader::new_reader_from_file(path, tbx::erlang::ReaderOptions(tbx::csv::reader::Options{}));
    if (!reader) {
      state.SkipWithError(reader.error().display().c_str());
      break;
    }
    state.ResumeTiming();
    std::int64_t n = 0;
    if (to_arrow) {
      auto it = tbx::arrow::to_arrow(std::move(*reader));
      for (;;) {
        auto c = it->next();
        if (!c || !*c) break;
        n += (**c)->length();
      }
    } else {
      Value v;
      while (*(*reader)->next(v)) ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  std::remove(path.c_str());
}

void BM_CsvRows(benchmark::State& state) { csv_rows(state, false); }
BENCHMARK(BM_CsvRows)->Arg(200000)->Unit(benchmark::kMillisecond);
void BM_CsvToArrow(benchmark::State& state) { csv_rows(state, true); }
BENCHMARK(BM_CsvToArrow)->Arg(200000)->Unit(benchmark::kMillisecond);

// The reader's rows appended to `bytes` as an IPC file.
void write_ipc(std::unique_ptr<tbx::reader::ValueReader> reader, std::string& bytes) {
  auto it = tbx::arrow::to_arrow(std::move(reader));
  auto w = tbx::columnar::ipc::FileWriter::start(
      [&](std::string_view b) -> tbx::Result<void> {
        bytes.append(b);
        return tbx::ok();
      },
      tbx::columnar::Schema{it->arrow_type()->fields(), {}});
  for (;;) {
    auto c = it->next();
    if (!c || !*c) break;
    (void)w->write_struct(***c);
  }
  (void)w->finish();
}

// The same chunks written as an IPC file into memory that is reused between iterations.
void BM_WriteIpcCsvShaped(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  std::string bytes;
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = std::make_unique<CsvShaped>(rows);
    bytes.clear();
    state.ResumeTiming();
    write_ipc(std::move(reader), bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_WriteIpcCsvShaped)->Arg(100000)->Unit(benchmark::kMillisecond);

// An IPC file of the reader's rows read back as Values, into one Value as the CSV writer does.
void read_ipc_rows(benchmark::State& state, std::unique_ptr<tbx::reader::ValueReader> rows_reader) {
  const std::int64_t rows = state.range(0);
  std::string bytes;
  write_ipc(std::move(rows_reader), bytes);
  const auto file = tbx::columnar::Buffer::from_string(bytes);
  for (auto _ : state) {
    auto r = tbx::arrow::reader::Reader::open(file);
    Value v;
    std::int64_t n = 0;
    while (*(*r)->next(v)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_ReadIpcRows(benchmark::State& state) { read_ipc_rows(state, std::make_unique<Generated>(state.range(0))); }
BENCHMARK(BM_ReadIpcRows)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadIpcCsvShaped(benchmark::State& state) { read_ipc_rows(state, std::make_unique<CsvShaped>(state.range(0))); }
BENCHMARK(BM_ReadIpcCsvShaped)->Arg(100000)->Unit(benchmark::kMillisecond);

// The Parquet file writer alone, over the chunks of the benchmark's CSV made beforehand: its
// dictionaries that fill and fall back and those that do not, nulls, row groups ended by size.
void BM_WriteParquetCsvChunks(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const std::string path = make_csv_file(static_cast<std::size_t>(rows));
  auto reader = tbx::reader::new_reader_from_file(path, tbx::erlang::ReaderOptions(tbx::csv::reader::Options{}));
  if (!reader) {
    state.SkipWithError(reader.error().display().c_str());
    return;
  }
  auto it = tbx::arrow::to_arrow(std::move(*reader));
  std::vector<tbx::columnar::ArrayPtr> chunks;
  for (;;) {
    auto c = it->next();
    if (!c || !*c) break;
    chunks.push_back(**c);
  }
  std::remove(path.c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    auto file = tbx::parquet::format::FileWriter::start(
        [&bytes](std::string_view b) -> tbx::Result<void> {
          bytes += b.size();
          return tbx::ok();
        },
        tbx::columnar::Schema{it->arrow_type()->fields(), {}});
    for (const auto& c : chunks)
      if (!file->write(*c)) state.SkipWithError("write failed");
    if (!file->close()) state.SkipWithError("close failed");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteParquetCsvChunks)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
