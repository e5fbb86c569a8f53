// Arrow data types, fields and schemas.
//
// Every type of the Arrow columnar format has an id here, the ones the rest of the program cannot
// hold included, so that a file or a C data producer that uses them is recognised and refused by
// name instead of misread. Types are immutable and shared (TypePtr); compare them with ==.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tbx::columnar {

enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Binary,
  LargeBinary,
  FixedSizeBinary,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  Decimal32,
  Decimal64,
  Decimal128,
  Decimal256,
  List,
  LargeList,
  FixedSizeList,
  Struct,
  Map,
  SparseUnion,
  DenseUnion,
  Dictionary,
  RunEndEncoded,
  Utf8View,
  BinaryView,
  ListView,
  LargeListView,
  Extension,
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : std::uint8_t { YearMonth, DayTime, MonthDayNano };

std::string_view type_id_name(TypeId id);
std::string_view time_unit_name(TimeUnit unit);

class DataType;
using TypePtr = std::shared_ptr<const DataType>;

using KeyValueMetadata = std::vector<std::pair<std::string, std::string>>;

struct Field {
  std::string name;
  TypePtr type;
  bool nullable = true;
  KeyValueMetadata metadata;

  Field() = default;
  Field(std::string n, TypePtr t, bool is_nullable = true, KeyValueMetadata m = {})
      : name(std::move(n)), type(std::move(t)), nullable(is_nullable), metadata(std::move(m)) {}
  friend bool operator==(const Field& a, const Field& b);
};

class DataType {
 public:
  TypeId id() const { return id_; }
  bool is(TypeId id) const { return id_ == id; }

  // Fixed-width types: bytes per value (0 for Boolean, Null and nested types).
  int byte_width() const { return byte_width_; }
  TimeUnit unit() const { return unit_; }                         // Time32/64, Timestamp, Duration
  IntervalUnit interval_unit() const { return interval_unit_; }   // Interval
  const std::optional<std::string>& timezone() const { return timezone_; }  // Timestamp
  int precision() const { return precision_; }                    // decimals
  int scale() const { return scale_; }                            // decimals
  std::int32_t list_size() const { return list_size_; }           // FixedSizeList
  bool keys_sorted() const { return flag_; }                      // Map
  bool ordered() const { return flag_; }                          // Dictionary
  const std::vector<std::int32_t>& type_codes() const { return type_codes_; }  // unions
  // Child fields: the item of a list or map, the members of a struct or union, the run ends and
  // values of a run-end encoded array.
  const std::vector<Field>& fields() const { return fields_; }
  const Field& field(std::size_t i) const { return fields_[i]; }
  std::size_t num_fields() const { return fields_.size(); }
  const TypePtr& index_type() const { return index_type_; }       // Dictionary
  const TypePtr& value_type() const { return value_type_; }       // Dictionary; Extension storage
  const std::string& extension_name() const { return extension_name_; }

  // Display form, e.g. Int64, Timestamp(Millisecond, Some("UTC")), List(Utf8).
  std::string to_string() const;
  friend bool operator==(const DataType& a, const DataType& b);

  // Constructors.
  static TypePtr null();
  static TypePtr boolean();
  static TypePtr int8();
  static TypePtr int16();
  static TypePtr int32();
  static TypePtr int64();
  static TypePtr uint8();
  static TypePtr uint16();
  static TypePtr uint32();
  static TypePtr uint64();
  static TypePtr float16();
  static TypePtr float32();
  static TypePtr float64();
  static TypePtr utf8();
  static TypePtr large_utf8();
  static TypePtr binary();
  static TypePtr large_binary();
  static TypePtr utf8_view();
  static TypePtr binary_view();
  static TypePtr date32();
  static TypePtr date64();
  static TypePtr fixed_size_binary(int byte_width);
  static TypePtr time32(TimeUnit unit);
  static TypePtr time64(TimeUnit unit);
  static TypePtr timestamp(TimeUnit unit, std::optional<std::string> timezone = std::nullopt);
  static TypePtr duration(TimeUnit unit);
  static TypePtr interval(IntervalUnit unit);
  // bit_width 32, 64, 128 or 256.
  static TypePtr decimal(int bit_width, int precision, int scale);
  static TypePtr decimal128(int precision, int scale) { return decimal(128, precision, scale); }
  static TypePtr decimal256(int precision, int scale) { return decimal(256, precision, scale); }
  static TypePtr list(Field item);
  static TypePtr large_list(Field item);
  static TypePtr list_view(Field item);
  static TypePtr large_list_view(Field item);
  static TypePtr fixed_size_list(Field item, std::int32_t size);
  static TypePtr struct_(std::vector<Field> fields);
  // entries: a non-nullable struct of key and value.
  static TypePtr map(Field entries, bool keys_sorted);
  static TypePtr sparse_union(std::vector<Field> fields, std::vector<std::int32_t> type_codes);
  static TypePtr dense_union(std::vector<Field> fields, std::vector<std::int32_t> type_codes);
  static TypePtr dictionary(TypePtr index_type, TypePtr value_type, bool ordered);
  static TypePtr run_end_encoded(Field run_ends, Field values);
  static TypePtr extension(std::string name, TypePtr storage);

 private:
  explicit DataType(TypeId id) : id_(id) {}
  static std::shared_ptr<DataType> make(TypeId id);

  TypeId id_;
  bool flag_ = false;
  TimeUnit unit_ = TimeUnit::Second;
  IntervalUnit interval_unit_ = IntervalUnit::YearMonth;
  int byte_width_ = 0;
  int precision_ = 0;
  int scale_ = 0;
  std::int32_t list_size_ = 0;
  std::optional<std::string> timezone_;
  std::vector<Field> fields_;
  std::vector<std::int32_t> type_codes_;
  TypePtr index_type_;
  TypePtr value_type_;
  std::string extension_name_;
};

bool same_type(const TypePtr& a, const TypePtr& b);

struct Schema {
  std::vector<Field> fields;
  KeyValueMetadata metadata;
  friend bool operator==(const Schema&, const Schema&) = default;
};

// Integer-like properties used by layouts and readers.
bool is_integer(TypeId id);
bool is_signed_integer(TypeId id);

}  // namespace tbx::columnar
