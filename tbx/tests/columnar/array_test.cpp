#include "columnar/array.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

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

// Utf8 data is checked value by value: a code point split across two values is refused, and
// the bytes of a null slot are not looked at.
TEST(ColumnarValidate, Utf8ValuesAreEachValidUtf8) {
  const std::string ascii_run(100, 'a');
  struct Case {
    const char* what;
    std::vector<std::string> values;  // "\0null" marks a null slot over the bytes after it
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", {"abc", "", ascii_run}, true},
      {"multi-byte code points", {"\xc3\xa9t\xc3\xa9", ascii_run + "\xe2\x82\xac", "\xf0\x9f\x98\x80"}, true},
      {"a code point split between two values", {ascii_run + "\xc3", "\xa9"}, false},
      {"a stray continuation byte before a long ASCII run", {"\x80" + ascii_run}, false},
      {"a stray continuation byte after it", {ascii_run + "\x80"}, false},
      {"an overlong form", {"\xc0\xaf"}, false},
      {"a surrogate", {"\xed\xa0\x80"}, false},
      {"invalid bytes under a null slot", {"ok", std::string("\0null", 5) + "\xff\xfe"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> offsets{0};
    std::string data;
    std::vector<std::uint8_t> validity((c.values.size() + 7) / 8, 0);
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      std::string v = c.values[i];
      if (v.rfind(std::string("\0null", 5), 0) == 0) {
        v = v.substr(5);
        ++nulls;
      } else {
        set_bit(validity.data(), static_cast<std::int64_t>(i), true);
      }
      data += v;
      offsets.push_back(static_cast<std::int32_t>(data.size()));
    }
    Array a(DataType::utf8(), static_cast<std::int64_t>(c.values.size()), 0, nulls,
            {nulls ? Buffer::from_vector(validity) : Buffer{}, buf(offsets), Buffer::from_string(data)});
    auto r = validate(a);
    EXPECT_EQ(r.has_value(), c.valid) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().display(), "Invalid Utf8 array: invalid UTF-8 data") << c.what;
    }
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

// The bits of valid slots are written a run at a time: the bitmap must still be exactly one bit
// per slot, the bits past the last slot clear (they reach files as they are), whatever the
// pattern of nulls about the byte boundaries, chunk after chunk in the same builder.
TEST(ColumnarBuilder, ValidityBitmapBytesForEveryPatternOfNulls) {
  std::vector<std::string> patterns = {".", "x", "x.......", ".......x", "........x", "x........", "xxxxxxxxx",
                                       "x.x.x.x.x.x.x.x.x", ".......xx.......", "...............x.",
                                       "xx......................xx", "x" + std::string(63, '.') + "x"};
  std::uint64_t seed = 12345;
  for (int k = 0; k < 30; ++k) {
    std::string p;
    const std::size_t n = 1 + static_cast<std::size_t>(seed % 70);
    for (std::size_t i = 0; i < n; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      p += (seed >> 60) < (k % 4 == 0 ? 12 : 3) ? 'x' : '.';
    }
    patterns.push_back(p);
  }
  for (const TypePtr& type : {DataType::int64(), DataType::utf8(), DataType::boolean()}) {
    auto b = std::move(*make_builder(type));
    for (const std::string& p : patterns) {
      b->reserve(static_cast<std::int64_t>(p.size()));
      for (char c : p) {
        if (c == 'x') {
          ASSERT_TRUE(b->append_null());
        } else if (type->is(TypeId::Int64)) {
          static_cast<FixedWidthBuilder&>(*b).append<std::int64_t>(1);
        } else if (type->is(TypeId::Utf8)) {
          ASSERT_TRUE(static_cast<BinaryBuilder&>(*b).append("t"));
        } else {
          static_cast<BooleanBuilder&>(*b).append(true);
        }
      }
      auto a = b->finish();
      ASSERT_TRUE(validate(*a)) << p;
      const auto nulls = static_cast<std::int64_t>(std::count(p.begin(), p.end(), 'x'));
      ASSERT_EQ(a->null_count(), nulls) << p;
      if (nulls == 0) {
        EXPECT_FALSE(a->has_validity()) << p;
        continue;
      }
      std::vector<std::uint8_t> expected((p.size() + 7) / 8, 0);
      for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i] == '.') expected[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      const Buffer& bits = a->buffer(0);
      ASSERT_EQ(bits.size, expected.size()) << type->to_string() << " " << p;
      EXPECT_EQ(std::vector<std::uint8_t>(bits.data, bits.data + bits.size), expected) << type->to_string() << " " << p;
    }
  }
}

// A builder refilled after `finish` must leave the arrays it gave out as they were, and reuses
// their memory once they are gone.
TEST(ColumnarBuilder, RefilledBuildersLeaveEarlierArraysIntact) {
  auto b = std::move(*make_builder(DataType::struct_({Field("i", DataType::int64()), Field("s", DataType::utf8()),
                                                      Field("l", DataType::list(Field("", DataType::boolean())))})));
  auto& st = static_cast<StructBuilder&>(*b);
  auto& ints = static_cast<FixedWidthBuilder&>(st.child(0));
  auto& texts = static_cast<BinaryBuilder&>(st.child(1));
  auto& lists = static_cast<ListBuilder&>(st.child(2));
  auto& bools = static_cast<BooleanBuilder&>(lists.child());
  // Row r of chunk c: null where (r + c) % 4 == 1 in the first and third chunks, none in the second.
  auto fill = [&](int chunk, int n) {
    for (int r = 0; r < n; ++r) {
      if (chunk != 1 && (r + chunk) % 4 == 1) {
        ASSERT_TRUE(st.append_null());
        continue;
      }
      ints.append<std::int64_t>(chunk * 1000 + r);
      ASSERT_TRUE(texts.append(std::string(static_cast<std::size_t>(r % 5), static_cast<char>('a' + chunk))));
      for (int k = 0; k < r % 3; ++k) bools.append((k + chunk) % 2 == 0);
      ASSERT_TRUE(lists.append());
      st.append();
    }
  };
  auto check = [](const Array& a, int chunk, int n) {
    ASSERT_TRUE(validate(a));
    ASSERT_EQ(a.length(), n);
    const Array& i = *a.child(0);
    const Array& s = *a.child(1);
    const Array& l = *a.child(2);
    for (int r = 0; r < n; ++r) {
      const bool null = chunk != 1 && (r + chunk) % 4 == 1;
      ASSERT_EQ(a.is_valid(r), !null) << chunk << " " << r;
      ASSERT_EQ(i.is_valid(r), !null);
      if (null) continue;
      EXPECT_EQ(i.value<std::int64_t>(r), chunk * 1000 + r);
      EXPECT_EQ(s.bytes(r), std::string(static_cast<std::size_t>(r % 5), static_cast<char>('a' + chunk)));
      ASSERT_EQ(l.value_offset(r + 1) - l.value_offset(r), r % 3);
      for (int k = 0; k < r % 3; ++k) EXPECT_EQ(l.child(0)->bool_value(l.value_offset(r) + k), (k + chunk) % 2 == 0);
    }
  };
  fill(0, 21);
  auto first = b->finish();
  fill(1, 1000);
  auto second = b->finish();
  fill(2, 37);
  auto third = b->finish();
  check(*first, 0, 21);
  check(*second, 1, 1000);
  check(*third, 2, 37);
  EXPECT_EQ(second->null_count(), 0);
  EXPECT_FALSE(second->child(0)->has_validity());

  const std::uint8_t* ints_memory = third->child(0)->buffer(1).data;
  first.reset();
  second.reset();
  third.reset();
  fill(2, 37);
  auto again = b->finish();
  check(*again, 2, 37);
  EXPECT_EQ(again->child(0)->buffer(1).data, ints_memory);
}

// Short texts may be appended as a fixed-size block read past their end; the array must be the
// one plain appends make, across the growth of the data buffer and with nulls in between.
TEST(ColumnarBuilder, PaddedTextAppendsMatchPlainOnes) {
  constexpr std::size_t kPad = 22;
  auto plain_b = std::move(*make_builder(DataType::utf8()));
  auto padded_b = std::move(*make_builder(DataType::utf8()));
  auto& plain = static_cast<BinaryBuilder&>(*plain_b);
  auto& padded = static_cast<BinaryBuilder&>(*padded_b);
  char source[kPad];
  for (int chunk = 0; chunk < 2; ++chunk) {
    for (std::size_t i = 0; i < 3000; ++i) {
      if ((i * 7 + static_cast<std::size_t>(chunk)) % 13 == 0) {
        ASSERT_TRUE(plain.append_null());
        ASSERT_TRUE(padded.append_null());
        continue;
      }
      const std::size_t n = (i * 5 + i / 23) % (kPad + 1);
      for (std::size_t k = 0; k < kPad; ++k) source[k] = static_cast<char>(k < n ? 'a' + (i + k) % 26 : '#');
      ASSERT_TRUE(plain.append(std::string_view(source, n)));
      ASSERT_TRUE(padded.append_padded<kPad>(std::string_view(source, n)));
    }
    auto a = plain.finish();
    auto b = padded.finish();
    ASSERT_TRUE(validate(*b));
    ASSERT_EQ(a->length(), b->length());
    ASSERT_EQ(a->null_count(), b->null_count());
    const auto bytes = static_cast<std::size_t>(a->value_offset(a->length()));
    ASSERT_EQ(b->value_offset(b->length()), a->value_offset(a->length()));
    EXPECT_EQ(std::memcmp(a->buffer(1).data, b->buffer(1).data, (static_cast<std::size_t>(a->length()) + 1) * 4), 0);
    EXPECT_EQ(std::memcmp(a->buffer(2).data, b->buffer(2).data, bytes), 0);
    for (std::int64_t i = 0; i < a->length(); ++i) EXPECT_EQ(a->is_valid(i), b->is_valid(i)) << i;
  }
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
