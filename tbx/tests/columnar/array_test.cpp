#include "columnar/array.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "columnar/builder.hpp"

namespace tbx::columnar {
namespace {

template <class T>
Buffer buf(std::vector<T> v) {
  std::vector<std::uint8_t> bytes(v.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  return Buffer::from_vector(std::move(bytes));
}

ArrayPtr ints(std::int64_t n) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n), 7);
  return std::make_shared<Array>(DataType::int32(), n, 0, 0, std::vector<Buffer>{Buffer{}, buf(v)});
}

TEST(ColumnarValidate, RefusesEveryLyingLengthOffsetAndBound) {
  const Field item("item", DataType::int32());
  struct Case {
    const char* what;
    ArrayPtr array;
    const char* text;
  } cases[] = {
      {"values too short", std::make_shared<Array>(DataType::int64(), 3, 0, 0, std::vector<Buffer>{Buffer{}, buf<std::int64_t>({1, 2})}),
       "Invalid Int64 array: values buffer too short"},
      {"offset past values", std::make_shared<Array>(DataType::int32(), 2, 1, 0, std::vector<Buffer>{Buffer{}, buf<std::int32_t>({1, 2})}),
       "Invalid Int32 array: values buffer too short"},
      {"bitmap too short",
       std::make_shared<Array>(DataType::int32(), 9, 0, -1, std::vector<Buffer>{buf<std::uint8_t>({0xff}), buf(std::vector<std::int32_t>(9))}),
       "Invalid Int32 array: validity bitmap too short"},
      {"text past data",
       std::make_shared<Array>(DataType::utf8(), 1, 0, 0, std::vector<Buffer>{Buffer{}, buf<std::int32_t>({0, 4}), buf<char>({'a', 'b'})}),
       "Invalid Utf8 array: offset out of bounds"},
      {"decreasing offsets",
       std::make_shared<Array>(DataType::binary(), 2, 0, 0, std::vector<Buffer>{Buffer{}, buf<std::int32_t>({0, 2, 1}), buf<char>({'a', 'b'})}),
       "Invalid Binary array: offsets decrease"},
      {"offsets too short",
       std::make_shared<Array>(DataType::binary(), 2, 0, 0, std::vector<Buffer>{Buffer{}, buf<std::int32_t>({0, 1}), buf<char>({'a', 'b'})}),
       "Invalid Binary array: offsets buffer too short"},
      {"list past child",
       std::make_shared<Array>(DataType::list(item), 1, 0, 0, std::vector<Buffer>{Buffer{}, buf<std::int32_t>({0, 5})},
                               std::vector<ArrayPtr>{ints(4)}),
       "Invalid List(Int32) array: offset out of bounds"},
      {"struct child short",
       std::make_shared<Array>(DataType::struct_({item}), 5, 0, 0, std::vector<Buffer>{Buffer{}}, std::vector<ArrayPtr>{ints(4)}),
       "Invalid Struct(item: Int32) array: child too short"},
      {"missing children",
       std::make_shared<Array>(DataType::struct_({item, item}), 1, 0, 0, std::vector<Buffer>{Buffer{}}, std::vector<ArrayPtr>{ints(4)}),
       "Invalid Struct(item: Int32, item: Int32) array: wrong number of children"},
      {"dictionary index",
       std::make_shared<Array>(DataType::dictionary(DataType::int8(), DataType::int32(), false), 2, 0, 0,
                               std::vector<Buffer>{Buffer{}, buf<std::int8_t>({0, 4})}, std::vector<ArrayPtr>{}, ints(4)),
       "Invalid Dictionary(Int8, Int32) array: dictionary index out of range"},
      {"union type id",
       std::make_shared<Array>(DataType::sparse_union({item}, {3}), 1, 0, 0, std::vector<Buffer>{buf<std::int8_t>({2})},
                               std::vector<ArrayPtr>{ints(1)}),
       "Invalid SparseUnion(item: Int32) array: unknown type id"},
      {"dense union offset",
       std::make_shared<Array>(DataType::dense_union({item}, {0}), 1, 0, 0,
                               std::vector<Buffer>{buf<std::int8_t>({0}), buf<std::int32_t>({1})}, std::vector<ArrayPtr>{ints(1)}),
       "Invalid DenseUnion(item: Int32) array: union offset out of bounds"},
      {"overflowing width",
       std::make_shared<Array>(DataType::int64(), std::int64_t(1) << 61, 0, 0, std::vector<Buffer>{Buffer{}, buf<std::int64_t>({1})}),
       "Invalid Int64 array: values buffer too short"},
  };
  for (const auto& c : cases) {
    auto r = validate(*c.array);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), error::ErrorKind::ColumnarError);
    EXPECT_EQ(r.error().display(), c.text) << c.what;
  }
}

TEST(ColumnarBuilder, ValidityBitmapOnlyOnceANullArrives) {
  auto b = std::move(*make_builder(DataType::int64()));
  auto& fw = static_cast<FixedWidthBuilder&>(*b);
  for (int i = 0; i < 10; ++i) fw.append<std::int64_t>(i);
  auto no_nulls = fw.finish();
  EXPECT_FALSE(no_nulls->has_validity());
  EXPECT_EQ(no_nulls->null_count(), 0);
  for (int i = 0; i < 10; ++i) fw.append<std::int64_t>(i);
  ASSERT_TRUE(fw.append_null());
  fw.append<std::int64_t>(11);
  auto with_null = fw.finish();
  ASSERT_TRUE(validate(*with_null));
  EXPECT_TRUE(with_null->has_validity());
  EXPECT_EQ(with_null->null_count(), 1);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(with_null->is_valid(i));
  EXPECT_FALSE(with_null->is_valid(10));
  EXPECT_EQ(with_null->value<std::int64_t>(11), 11);
}

TEST(ColumnarBuilder, OnlyLayoutsItBuildsHaveBuilders) {
  for (const TypePtr& t : {DataType::large_utf8(), DataType::utf8_view(),
                           DataType::dictionary(DataType::int32(), DataType::utf8(), false),
                           DataType::large_list(Field("", DataType::int32()))}) {
    auto b = make_builder(t);
    ASSERT_FALSE(b) << t->to_string();
    EXPECT_EQ(b.error().display(), "No builder for arrays of type " + t->to_string());
  }
}

}  // namespace
}  // namespace tbx::columnar
