// JSON writing and reading throughput over generated records.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <string>

#include "deserializer/deserializer.hpp"
#include "json/reader.hpp"
#include "jsonlib/text.hpp"
#include "serializer/serializer.hpp"

namespace {

using tbx::reader::Value;

// 20,000 records of mixed kinds, held as one array.
Value make_records() {
  tbx::reader::Array rows;
  const tbx::reader::Key keys[] = {"id", "name", "price", "active", "tags", "note"};
  for (int i = 0; i < 20000; ++i) {
    tbx::reader::Object o;
    o.push_unique(keys[0], Value::integer(i * 7919));
    o.push_unique(keys[1], Value::string("customer number " + std::to_string(i)));
    o.push_unique(keys[2], Value::float64(i * 0.37 + 0.01));
    o.push_unique(keys[3], Value::boolean(i % 3 == 0));
    o.push_unique(keys[4], Value::array({Value::string("a"), Value::integer(i % 10)}));
    o.push_unique(keys[5], Value::string(i % 5 ? "plain text" : "with \"quotes\"\tand\ttabs"));
    rows.push_back(Value::object(std::move(o)));
  }
  return Value::array(std::move(rows));
}

const Value& records() {
  static const Value v = make_records();
  return v;
}

const std::string& records_text() {
  static const std::string text = [] {
    std::string t;
    (void)tbx::serializer::write_compact(t, records());
    return t;
  }();
  return text;
}

void BM_WriteCompactString(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    (void)tbx::serializer::write_compact(out, records());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records_text().size()));
}
BENCHMARK(BM_WriteCompactString);

void BM_WriteCompactFile(benchmark::State& state) {
  tbx::io::BufferedOutput out(::open("/dev/null", O_WRONLY));
  for (auto _ : state) {
    for (const Value& row : records().as_array()) (void)tbx::serializer::write_compact(out, row);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records_text().size()));
}
BENCHMARK(BM_WriteCompactFile);

void BM_WritePrettyFile(benchmark::State& state) {
  tbx::io::BufferedOutput out(::open("/dev/null", O_WRONLY));
  for (auto _ : state) {
    for (const Value& row : records().as_array()) {
      tbx::serializer::PrettyState ps;
      (void)tbx::serializer::write_pretty(out, row, ps);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records_text().size()));
}
BENCHMARK(BM_WritePrettyFile);

void BM_ReadFromBytes(benchmark::State& state) {
  const std::string& text = records_text();
  for (auto _ : state) {
    auto v = tbx::deserializer::from_bytes(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFromBytes);

// The records as a stream of objects, one per line.
const std::string& records_lines() {
  static const std::string text = [] {
    std::string t;
    for (const Value& row : records().as_array()) {
      (void)tbx::serializer::write_compact(t, row);
      t.push_back('\n');
    }
    return t;
  }();
  return text;
}

// One record at a time by the exact reader (the one that words the errors).
void BM_ReadStream(benchmark::State& state) {
  const std::string& text = records_lines();
  for (auto _ : state) {
    tbx::deserializer::KeyCache keys;
    std::size_t pos = 0;
    while (true) {
      auto v = tbx::deserializer::read_one(text, pos, &keys);
      if (!v) break;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStream);

// One record at a time into one reused Value, as the JSON reader does; with the argument 1, shape
// only, as its schema pass does.
void BM_ValueStream(benchmark::State& state) {
  const std::string& text = records_lines();
  for (auto _ : state) {
    tbx::deserializer::ValueStream stream;
    stream.set_shape_only(state.range(0) == 1);
    Value v;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (!stream.read(text, pos, v)) break;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValueStream)->Arg(0)->Arg(1);

// Lines shaped like the end-to-end benchmark's input: seven keys of ints, two-decimal floats,
// bools, short texts with escaped quotes and some nulls.
const std::string& bench_lines() {
  static const std::string text = [] {
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    std::uint64_t seed = 20240602;
    auto next = [&](std::uint64_t n) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return (seed >> 33) % n;
    };
    std::string t;
    for (int i = 0; i < 20000; ++i) {
      t += "{\"id\":" + std::to_string(i) + ",\"quantity\":" + std::to_string(static_cast<long>(next(5500)) - 500);
      t += ",\"price\":" + std::to_string(next(10000)) + "." + std::to_string(next(100));
      t += std::string(",\"active\":") + (next(2) ? "true" : "false");
      t += std::string(",\"name\":\"") + words[next(8)] + " " + words[next(8)] + "\"";
      if (next(20) == 0) {
        t += ",\"note\":null";
      } else {
        t += ",\"note\":\"";
        for (std::uint64_t w = 0, n = 3 + next(7); w < n; ++w) t += std::string(w ? " " : "") + words[next(8)];
        t += ", \\\"quoted\\\"\"";
      }
      t += ",\"code\":" + std::to_string(10000 + next(90000)) + "}\n";
    }
    return t;
  }();
  return text;
}

// The JSON reader's two passes over a record stream: the schema pass (argument 0) and the rows.
void BM_RecordReader(benchmark::State& state) {
  const std::string& text = bench_lines();
  tbx::json::reader::RecordReader reader(text, false);
  Value v;
  for (auto _ : state) {
    reader.reset();
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(reader.infer_schema());
    } else {
      while (true) {
        auto more = reader.next(v);
        if (!more || !*more) break;
        benchmark::DoNotOptimize(v);
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordReader)->Arg(0)->Arg(1);

void BM_ParseDocument(benchmark::State& state) {
  const std::string& text = records_text();
  for (auto _ : state) {
    auto doc = tbx::jsonlib::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument);

}  // namespace

BENCHMARK_MAIN();
