// The Parquet writer's encoders: the RLE/bit-packed hybrid written value by value (runs counted
// at once, indices widened as the dictionary grows) decodes to what was put, and a column run
// without nulls, read straight from its values, is written byte for byte as the slot-by-slot path
// writes the same values behind an all-valid bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../arrow/test_rows.hpp"
#include "arrow/mapping.hpp"
#include "parquet/format/encoding.hpp"
#include "parquet/format/file_writer.hpp"

namespace tbx {
namespace {

using parquet::format::RleDecoder;
using parquet::format::RleEncoder;
using reader::DataType;
using reader::Field;
using reader::Value;
using testing::record;

std::vector<std::uint32_t> decode(const std::string& bytes, int width, std::size_t n) {
  std::vector<std::uint32_t> out(n);
  RleDecoder dec(bytes, width);
  EXPECT_TRUE(dec.get(out.data(), n).has_value());
  return out;
}

TEST(ParquetRleEncoder, RunsWidthsAndReuseDecodeToWhatWasPut) {
  // Each step: optionally a wider width, then n copies of value (one put each, or one put_run).
  struct Step {
    std::uint32_t value;
    std::size_t n;
    bool as_run;
    int widen_to = 0;
  };
  struct Case {
    const char* name;
    int width;
    std::vector<Step> steps;
  };
  std::vector<Step> alternating, growing, literals;
  for (std::uint32_t i = 0; i < 1000; ++i) literals.push_back({i * 37 % 500, 1, false});
  for (std::uint32_t i = 0; i < 300; ++i) alternating.push_back({i % 3, 1 + i % 11, i % 2 == 0});
  // Dictionary indices as new entries come: each new one may need another bit.
  for (std::uint32_t i = 0; i < 600; ++i) {
    const std::uint32_t k = i % 4 == 0 ? i / 4 : i % 7;
    const int need = k == 0 ? 1 : 32 - __builtin_clz(k);
    growing.push_back({k, 1, false, need});
  }
  const std::vector<Case> cases = {
      {"nothing", 1, {}},
      {"one value", 1, {{1, 1, false}}},
      {"a long run counted at once", 1, {{1, 5000000, true}}},
      {"a run after a partial group", 2, {{1, 3, false}, {2, 100, true}, {3, 5, false}}},
      {"runs shorter than a group", 4, {{5, 7, true}, {6, 7, true}, {5, 7, true}}},
      {"more than 63 literal groups", 9, literals},
      {"runs and literals in turn", 2, alternating},
      {"widths up to 32 bits", 20, {{0xfffff, 3, false}, {7, 9, true}, {1, 1, false, 32}, {0xffffffffu, 2, false}}},
      {"widened as the dictionary grows", 1, growing},
  };
  for (const Case& c : cases) {
    RleEncoder enc(c.width);
    std::vector<std::uint32_t> expected;
    for (const Step& s : c.steps) {
      if (s.widen_to > enc.bit_width()) enc.widen(s.widen_to);
      if (s.as_run) {
        enc.put_run(s.value, s.n);
      } else {
        for (std::size_t k = 0; k < s.n; ++k) enc.put(s.value);
      }
      expected.insert(expected.end(), s.n, s.value);
    }
    EXPECT_EQ(enc.count(), expected.size()) << c.name;
    const int width = enc.bit_width();
    std::string bytes;
    enc.finish(bytes);
    EXPECT_EQ(decode(bytes, width, expected.size()), expected) << c.name;
    // A run counted at once is the same bytes as its values put one by one.
    RleEncoder one_by_one(c.width);
    for (const Step& s : c.steps) {
      if (s.widen_to > one_by_one.bit_width()) one_by_one.widen(s.widen_to);
      for (std::size_t k = 0; k < s.n; ++k) one_by_one.put(s.value);
    }
    std::string plain;
    one_by_one.finish(plain);
    EXPECT_EQ(plain, bytes) << c.name;
    // The encoder starts afresh after finishing, and again after handing its stream over.
    enc.put(1);
    std::string swapped;
    enc.finish_swap(swapped);
    EXPECT_EQ(decode(swapped, width, 1), std::vector<std::uint32_t>{1}) << c.name;
    EXPECT_EQ(enc.count(), 0u) << c.name;
  }
}

// The struct array with every child behind an all-valid bitmap, which sends each through the
// slot-by-slot path.
columnar::ArrayPtr with_validity(const columnar::Array& batch) {
  std::vector<columnar::ArrayPtr> children;
  for (const columnar::ArrayPtr& c : batch.children()) {
    EXPECT_FALSE(c->has_validity());
    std::vector<columnar::Buffer> buffers = c->buffers();
    buffers[0] = columnar::Buffer::from_vector(std::vector<std::uint8_t>(static_cast<std::size_t>(c->length() + 7) / 8, 0xff));
    children.push_back(std::make_shared<columnar::Array>(c->type(), c->length(), c->offset(), 0, std::move(buffers), c->children()));
  }
  return std::make_shared<columnar::Array>(batch.type(), batch.length(), batch.offset(), 0, batch.buffers(), std::move(children));
}

std::string write_all(const columnar::TypePtr& type, const std::vector<columnar::ArrayPtr>& batches) {
  std::string out;
  auto file = parquet::format::FileWriter::start(
      [&out](std::string_view b) -> Result<void> {
        out.append(b);
        return {};
      },
      columnar::Schema{type->fields(), {}});
  EXPECT_TRUE(file.has_value());
  for (const auto& b : batches) EXPECT_TRUE(file->write(*b).has_value());
  EXPECT_TRUE(file->close().has_value());
  return out;
}

TEST(ParquetWriterPaths, ARunWithoutNullsIsWrittenAsTheSlotBySlotPathWritesIt) {
  // Past 131,072 distinct integers and doubles their dictionaries fill; texts too past 1 MiB.
  // A page's bound at its first value (falling and rising columns) shows a run's first value.
  const int n = 150000;
  std::vector<Value> rows;
  rows.reserve(n);
  const double specials[] = {std::nan(""), -0.0, 0.0, std::numeric_limits<double>::infinity(), -1e308};
  for (int i = 0; i < n; ++i) {
    rows.push_back(record({
        {"id", Value::integer(static_cast<std::int64_t>(i) * 7919 % n - 5000)},
        {"few", Value::integer(i % 13)},
        {"f", Value::float64(i % 1000 == 0 ? specials[i / 1000 % 5] : i * 0.25)},
        {"nan", Value::float64(std::nan(""))},
        {"s", Value::string(i % 3 ? "text " + std::to_string(i) : "short")},
        {"down", Value::integer(n - i)},
        {"up", Value::float64(i * 0.5)},
    }));
  }
  const DataType schema = DataType::object({Field("id", DataType::integer(), true), Field("few", DataType::integer(), true),
                                            Field("f", DataType::float64(), true), Field("nan", DataType::float64(), true),
                                            Field("s", DataType::string(), true), Field("down", DataType::integer(), true),
                                            Field("up", DataType::float64(), true)});
  auto chunks = arrow::to_arrow(std::make_unique<testing::VectorReader>(schema, std::move(rows)));
  ASSERT_TRUE(chunks.has_value());
  std::vector<columnar::ArrayPtr> fast, slow;
  for (;;) {
    auto c = chunks->next();
    ASSERT_TRUE(c.has_value());
    if (!*c) break;
    fast.push_back(**c);
    slow.push_back(with_validity(***c));
  }
  const std::string a = write_all(chunks->arrow_type(), fast), b = write_all(chunks->arrow_type(), slow);
  EXPECT_GT(a.size(), 2000000u);
  EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
}

}  // namespace
}  // namespace tbx
