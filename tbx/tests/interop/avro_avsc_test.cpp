// Avro container files checked against an independent implementation (npm avsc, run by node):
// it reads every file we write, with every codec it offers we read the files it writes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "../support/vector_reader.hpp"
#include "avro/reader.hpp"
#include "avro/writer.hpp"
#include "reader/infer.hpp"

namespace tbx::avro_interop {
namespace {

using reader::DataType;
using reader::Field;
using reader::Value;
using support::array;
using support::record;

// Runs a node script beside this test and gives its standard output without the last line feed.
std::string node(const std::string& script, const std::string& args) {
  const std::string cmd = "node " + std::string(TBX_INTEROP_DIR) + "/" + script + " " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  EXPECT_TRUE(pipe) << cmd;
  std::string out;
  std::array<char, 65536> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Value be8(std::int64_t v) {
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (56 - 8 * i));
  return Value::binary(b);
}

// Row i of avro_write.mjs, as our reader maps it.
Value avsc_row(int i) {
  reader::Object m;
  m.insert("k" + std::to_string(i), Value::integer(i));
  m.insert("z", Value::integer(-i));
  reader::Array items;
  for (int k = 0; k < i % 3; ++k) {
    items.push_back(record({{"x", Value::integer(i + k)}, {"y", k % 2 ? Value::null() : Value::string("y" + std::to_string(i))}}));
  }
  char uuid[64];
  std::snprintf(uuid, sizeof uuid, "6ba7b810-9dad-11d1-80b4-00c04fd4%04x", i & 0xffff);
  const std::int64_t l = i == 0 ? INT64_MIN : (i % 2 ? -1 : 1) * (std::int64_t{i} << 50);
  return record({{"i", Value::integer(i - 100)},
                 {"l", Value::integer(l)},
                 {"f", Value::float64(i + 0.5)},
                 {"d", Value::float64(i / 8.0)},
                 {"b", Value::boolean(i % 2 == 0)},
                 {"by", Value::binary(std::string{static_cast<char>(i & 255), '\0', '\xff'})},
                 {"s", Value::string("é" + std::to_string(i) + "✓")},
                 {"e", Value::string(std::string(1, "ABC"[i % 3]))},
                 {"fx", Value::binary(std::string{static_cast<char>(i & 255), static_cast<char>(i >> 8)})},
                 {"m", Value::object(m)},
                 {"a", Value::array(items)},
                 {"u", i % 4 == 0 ? Value::null() : Value::integer(i)},
                 {"dec", be8(std::int64_t{i - 100} * 12345)},
                 {"decf", be8(-i)},
                 {"ts", Value::integer(1700000000000 + i)},
                 {"tsu", Value::integer(1700000000000000 + i)},
                 {"dt", Value::integer(19000 + i)},
                 {"tm", Value::integer(i * 1000)},
                 {"tu", Value::integer(std::int64_t{i} * 1000000)},
                 {"id", Value::string(uuid)},
                 {"again", record({{"x", Value::integer(-i)}, {"y", Value::string("again")}})}});
}

TEST(AvroAvsc, WeReadWhatAvscWritesWithEveryCodec) {
  support::TempDir dir;
  constexpr int kRows = 300;
  for (const char* codec : {"null", "deflate", "snappy"}) {
    const std::string path = dir.file(std::string(codec) + ".avro");
    ASSERT_EQ(node("avro_write.mjs", path + " " + codec + " " + std::to_string(kRows)), "ok");
    const std::string bytes = support::read_file(path);
    auto reader = avro::reader::Reader::open(bytes);
    ASSERT_TRUE(reader) << reader.error().display();
    auto type = (*reader)->infer_schema();
    ASSERT_TRUE(type) << type.error().display();
    const Field* u = nullptr;
    for (const Field& f : type->fields()) {
      if (f.name == "u") u = &f;
    }
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(*u, Field("u", DataType::integer(), true)) << reader::debug(*u);
    Value v;
    int i = 0;
    for (;; ++i) {
      auto more = (*reader)->next(v);
      ASSERT_TRUE(more) << more.error().display();
      if (!*more) break;
      ASSERT_EQ(v, avsc_row(i)) << codec << " row " << i << ": " << reader::debug(v);
    }
    EXPECT_EQ(i, kRows) << codec;
  }
}

std::string write_and_read_with_avsc(std::vector<Value> rows) {
  support::TempDir dir;
  const std::string path = dir.file("ours.avro");
  auto out = io::BufferedOutput::create(path);
  EXPECT_TRUE(out);
  auto r = avro::writer::write(std::move(*out), std::make_unique<support::VectorReader>(std::move(rows)),
                               avro::writer::Options{false});
  EXPECT_TRUE(r) << r.error().display();
  return node("avro_read.mjs", path);
}

TEST(AvroAvsc, AvscReadsWhatWeWriteWithTheSameValues) {
  std::vector<Value> rows = {
      record({{"id", Value::integer(1)},
              {"name", Value::string("ä \"q\"")},
              {"score", Value::float64(1.5)},
              {"ok", Value::boolean(true)},
              {"big", Value::int128(-5)},
              {"dec", Value::decimal(BigInt(12345), 10, 2)},
              {"ts", Value::datetime(1700000000123, "Europe/Paris")},
              {"tm", Value::time(1'500'000'000)},
              {"bin", Value::binary(std::string("\x00\xff", 2))},
              {"tags", array({Value::string("a"), Value::string("b")})},
              {"address", record({{"city", Value::string("x")}, {"zip", Value::integer(75001)}})},
              {"matrix", array({array({Value::integer(1), Value::integer(2)}), array({})})},
              {"people", array({record({{"n", Value::string("p")}, {"age", Value::integer(3)}})})},
              {"nothing", Value::null()},
              {"min", Value::integer(INT64_MIN)}}),
      record({{"id", Value::integer(2)},
              {"name", Value::null()},
              {"score", Value::float64(-0.25)},
              {"ok", Value::boolean(false)},
              {"big", Value::int128(static_cast<tbx::int128>(1) << 100)},
              {"dec", Value::decimal(BigInt(-12345), 10, 2)},
              {"ts", Value::datetime(-1, "Europe/Paris")},
              {"tm", Value::time(86'399'999'000'000)},
              {"bin", Value::binary("")},
              {"tags", array({})},
              {"matrix", array({})},
              {"people", array({record({{"n", Value::string("q")}})})},
              {"nothing", Value::null()},
              {"min", Value::integer(INT64_MAX)}}),
  };
  EXPECT_EQ(
      write_and_read_with_avsc(rows),
      R"({"codec":"null","schema":{"name":"Record","type":"record","fields":[{"name":"id","type":"long"},{"name":"name","type":["null","string"]},)"
      R"({"name":"score","type":"double"},{"name":"ok","type":"boolean"},{"name":"big","type":"string"},)"
      R"({"name":"dec","type":{"type":"bytes","logicalType":"decimal"}},{"name":"ts","type":{"type":"long","logicalType":"timestamp-millis"}},)"
      R"({"name":"tm","type":{"type":"int","logicalType":"time-millis"}},{"name":"bin","type":"bytes"},)"
      R"({"name":"tags","type":{"type":"array","items":"string"}},)"
      R"({"name":"address","type":["null",{"name":"Record.address","type":"record","fields":[{"name":"city","type":"string"},{"name":"zip","type":"long"}]}]},)"
      R"({"name":"matrix","type":{"type":"array","items":{"type":"array","items":"long"}}},)"
      R"({"name":"people","type":{"type":"array","items":{"name":"Record.people","type":"record","fields":[{"name":"n","type":"string"},{"name":"age","type":["null","long"]}]}}},)"
      R"({"name":"nothing","type":"null"},{"name":"min","type":"long"}]},"values":[)"
      R"({"id":"1","name":"ä \"q\"","score":1.5,"ok":true,"big":"-5","dec":"dec:12345e-2","ts":"ts:1700000000123","tm":"time:1500",)"
      R"("bin":"hex:00ff","tags":["a","b"],"address":{"city":"x","zip":"75001"},"matrix":[["1","2"],[]],"people":[{"n":"p","age":"3"}],)"
      R"("nothing":null,"min":"-9223372036854775808"},)"
      R"({"id":"2","name":null,"score":-0.25,"ok":false,"big":"1267650600228229401496703205376","dec":"dec:-12345e-2","ts":"ts:-1",)"
      R"("tm":"time:86399999","bin":"hex:","tags":[],"address":null,"matrix":[],"people":[{"n":"q","age":null}],"nothing":null,)"
      R"("min":"9223372036854775807"}]})");
}

TEST(AvroAvsc, AvscReadsPlainDatumsAndManyBlocks) {
  EXPECT_EQ(write_and_read_with_avsc({Value::integer(1), Value::integer(2), Value::integer(3)}),
            R"({"codec":"null","schema":"long","values":["1","2","3"]})");
  std::vector<Value> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(record({{"n", Value::integer(i)}, {"s", Value::string("row")}}));
  const std::string out = write_and_read_with_avsc(rows);
  EXPECT_NE(out.find(R"({"n":"19999","s":"row"}]})"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(out.find("error"), std::string::npos) << out.substr(0, 300);
}

}  // namespace
}  // namespace tbx::avro_interop
