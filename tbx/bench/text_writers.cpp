// The record-at-a-time text writers over rows shaped like a typical CSV export (ids, amounts,
// short and long texts, some nulls), fed by a reader that refills one Object in place as the
// file readers do, so that the figures are the writers' own.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "html/writer.hpp"
#include "json/writer.hpp"
#include "latex/writer.hpp"
#include "markdown/writer.hpp"
#include "sql/writer.hpp"
#include "xml/writer.hpp"

namespace {

using tbx::reader::DataType;
using tbx::reader::Field;
using tbx::reader::Key;
using tbx::reader::Value;

constexpr std::size_t kColumns = 8;
constexpr std::size_t kRows = 20000;
constexpr std::array<const char*, kColumns> kNames = {"id", "quantity", "price", "ratio",
                                                      "name", "city", "note", "code"};

std::vector<std::array<Value, kColumns>> make_rows() {
  static constexpr const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
  static constexpr const char* kCities[] = {"Seoul", "Lima", "Berlin", "New York", "Cairo", "Oslo"};
  std::vector<std::array<Value, kColumns>> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    auto& r = rows[i];
    r[0] = Value::integer(static_cast<std::int64_t>(i));
    r[1] = Value::integer(static_cast<std::int64_t>(i * 7919 % 5000) - 500);
    r[2] = Value::float64(static_cast<double>(i * 104729 % 1000000) / 100);
    r[3] = Value::float64(static_cast<double>(i * 15485863 % 100000000) / 1e8);
    r[4] = Value::string(std::string(kWords[i % 7]) + " " + kWords[(i / 7) % 7]);
    r[5] = Value::string(kCities[i % 6]);
    std::string note;
    for (std::size_t w = 0; w < (i * 31) % 9; ++w) note += (w ? " " : "") + std::string(kWords[(i + w) % 7]);
    if (i % 50 == 0) note += " \"quoted\"\nline <&>";
    r[6] = note.empty() ? Value() : Value::string(note);
    r[7] = Value::integer(static_cast<std::int64_t>(i * 48271 % 100000));
  }
  return rows;
}

const std::vector<std::array<Value, kColumns>>& rows() {
  static const auto r = make_rows();
  return r;
}

class RowsReader final : public tbx::reader::ValueReader {
 public:
  RowsReader() {
    for (const char* n : kNames) keys_.emplace_back(n);
  }
  tbx::Result<bool> next(Value& out) override {
    if (next_ == rows().size()) return false;
    const auto& row = rows()[next_++];
    if (!out.is(tbx::reader::ValueKind::Object) || out.as_object().size() != kColumns) {
      tbx::reader::Object o;
      for (std::size_t i = 0; i < kColumns; ++i) o.push_unique(keys_[i], row[i]);
      out = Value::object(std::move(o));
      return true;
    }
    auto& o = out.as_object();
    for (std::size_t i = 0; i < kColumns; ++i) o[i].value = row[i];
    return true;
  }
  tbx::Result<DataType> infer_schema() override {
    std::vector<Field> fields;
    const DataType types[kColumns] = {DataType::integer(), DataType::integer(), DataType::float64(),
                                      DataType::float64(), DataType::string(),  DataType::string(),
                                      DataType::string(),  DataType::integer()};
    for (std::size_t i = 0; i < kColumns; ++i) fields.emplace_back(kNames[i], types[i], true);
    return DataType::object(std::move(fields));
  }
  void reset() override { next_ = 0; }

 private:
  std::vector<Key> keys_;
  std::size_t next_ = 0;
};

template <class Write>
void run(benchmark::State& state, Write write) {
  for (auto _ : state) {
    tbx::io::BufferedOutput out(::open("/dev/null", O_WRONLY));
    auto r = write(std::move(out), std::make_unique<RowsReader>());
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_JsonNdjson(benchmark::State& state) {
  run(state, [](auto out, auto in) {
    return tbx::json::writer::write(std::move(out), std::move(in), {tbx::json::writer::Mode::NdJson});
  });
}
BENCHMARK(BM_JsonNdjson);

void BM_JsonPretty(benchmark::State& state) {
  run(state, [](auto out, auto in) {
    return tbx::json::writer::write(std::move(out), std::move(in), {tbx::json::writer::Mode::ArrayPretty});
  });
}
BENCHMARK(BM_JsonPretty);

void BM_Sql(benchmark::State& state) {
  run(state, [](auto out, auto in) {
    tbx::sql::writer::Options o;
    o.create_table = true;
    o.table_name = "t";
    return tbx::sql::writer::write(std::move(out), std::move(in), o);
  });
}
BENCHMARK(BM_Sql);

void BM_Html(benchmark::State& state) {
  run(state, [](auto out, auto in) { return tbx::html::writer::write(std::move(out), std::move(in)); });
}
BENCHMARK(BM_Html);

void BM_Xml(benchmark::State& state) {
  run(state, [](auto out, auto in) { return tbx::xml::writer::write(std::move(out), std::move(in)); });
}
BENCHMARK(BM_Xml);

void BM_Markdown(benchmark::State& state) {
  run(state, [](auto out, auto in) { return tbx::markdown::writer::write(std::move(out), std::move(in), {true}); });
}
BENCHMARK(BM_Markdown);

void BM_Latex(benchmark::State& state) {
  run(state, [](auto out, auto in) {
    tbx::latex::writer::Options o;
    o.header = true;
    return tbx::latex::writer::write(std::move(out), std::move(in), o);
  });
}
BENCHMARK(BM_Latex);

}  // namespace

BENCHMARK_MAIN();
