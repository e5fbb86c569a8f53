#include "columnar/types.hpp"

namespace tbx::columnar {

std::string_view type_id_name(TypeId id) {
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::FixedSizeBinary: return "FixedSizeBinary";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    case TypeId::Time32: return "Time32";
    case TypeId::Time64: return "Time64";
    case TypeId::Timestamp: return "Timestamp";
    case TypeId::Duration: return "Duration";
    case TypeId::Interval: return "Interval";
    case TypeId::Decimal32: return "Decimal32";
    case TypeId::Decimal64: return "Decimal64";
    case TypeId::Decimal128: return "Decimal128";
    case TypeId::Decimal256: return "Decimal256";
    case TypeId::List: return "List";
    case TypeId::LargeList: return "LargeList";
    case TypeId::FixedSizeList: return "FixedSizeList";
    case TypeId::Struct: return "Struct";
    case TypeId::Map: return "Map";
    case TypeId::SparseUnion: return "SparseUnion";
    case TypeId::DenseUnion: return "DenseUnion";
    case TypeId::Dictionary: return "Dictionary";
    case TypeId::RunEndEncoded: return "RunEndEncoded";
    case TypeId::Utf8View: return "Utf8View";
    case TypeId::BinaryView: return "BinaryView";
    case TypeId::ListView: return "ListView";
    case TypeId::LargeListView: return "LargeListView";
    case TypeId::Extension: return "Extension";
  }
  return "Unknown";
}

std::string_view time_unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Millisecond: return "Millisecond";
    case TimeUnit::Microsecond: return "Microsecond";
    case TimeUnit::Nanosecond: return "Nanosecond";
  }
  return "Unknown";
}

bool operator==(const Field& a, const Field& b) {
  return a.name == b.name && a.nullable == b.nullable && a.metadata == b.metadata && same_type(a.type, b.type);
}

bool same_type(const TypePtr& a, const TypePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool operator==(const DataType& a, const DataType& b) {
  return a.id_ == b.id_ && a.flag_ == b.flag_ && a.unit_ == b.unit_ && a.interval_unit_ == b.interval_unit_ &&
         a.byte_width_ == b.byte_width_ && a.precision_ == b.precision_ && a.scale_ == b.scale_ &&
         a.list_size_ == b.list_size_ && a.timezone_ == b.timezone_ && a.fields_ == b.fields_ &&
         a.type_codes_ == b.type_codes_ && same_type(a.index_type_, b.index_type_) &&
         same_type(a.value_type_, b.value_type_) && a.extension_name_ == b.extension_name_;
}

std::shared_ptr<DataType> DataType::make(TypeId id) { return std::shared_ptr<DataType>(new DataType(id)); }


#define TBX_SIMPLE_TYPE(fn, ID, WIDTH)            \
  TypePtr DataType::fn() {                        \
    static const TypePtr t = [] {                 \
      auto p = make(TypeId::ID);                  \
      p->byte_width_ = WIDTH;                     \
      return TypePtr(p);                          \
    }();                                          \
    return t;                                     \
  }
TBX_SIMPLE_TYPE(null, Null, 0)
TBX_SIMPLE_TYPE(boolean, Boolean, 0)
TBX_SIMPLE_TYPE(int8, Int8, 1)
TBX_SIMPLE_TYPE(int16, Int16, 2)
TBX_SIMPLE_TYPE(int32, Int32, 4)
TBX_SIMPLE_TYPE(int64, Int64, 8)
TBX_SIMPLE_TYPE(uint8, UInt8, 1)
TBX_SIMPLE_TYPE(uint16, UInt16, 2)
TBX_SIMPLE_TYPE(uint32, UInt32, 4)
TBX_SIMPLE_TYPE(uint64, UInt64, 8)
TBX_SIMPLE_TYPE(float16, Float16, 2)
TBX_SIMPLE_TYPE(float32, Float32, 4)
TBX_SIMPLE_TYPE(float64, Float64, 8)
TBX_SIMPLE_TYPE(utf8, Utf8, 0)
TBX_SIMPLE_TYPE(large_utf8, LargeUtf8, 0)
TBX_SIMPLE_TYPE(binary, Binary, 0)
TBX_SIMPLE_TYPE(large_binary, LargeBinary, 0)
TBX_SIMPLE_TYPE(utf8_view, Utf8View, 16)
TBX_SIMPLE_TYPE(binary_view, BinaryView, 16)
TBX_SIMPLE_TYPE(date32, Date32, 4)
TBX_SIMPLE_TYPE(date64, Date64, 8)
#undef TBX_SIMPLE_TYPE

TypePtr DataType::fixed_size_binary(int byte_width) {
  auto p = make(TypeId::FixedSizeBinary);
  p->byte_width_ = byte_width;
  return p;
}
TypePtr DataType::time32(TimeUnit unit) {
  auto p = make(TypeId::Time32);
  p->unit_ = unit;
  p->byte_width_ = 4;
  return p;
}
TypePtr DataType::time64(TimeUnit unit) {
  auto p = make(TypeId::Time64);
  p->unit_ = unit;
  p->byte_width_ = 8;
  return p;
}
TypePtr DataType::timestamp(TimeUnit unit, std::optional<std::string> timezone) {
  auto p = make(TypeId::Timestamp);
  p->unit_ = unit;
  p->byte_width_ = 8;
  p->timezone_ = std::move(timezone);
  return p;
}
TypePtr DataType::duration(TimeUnit unit) {
  auto p = make(TypeId::Duration);
  p->unit_ = unit;
  p->byte_width_ = 8;
  return p;
}
TypePtr DataType::interval(IntervalUnit unit) {
  auto p = make(TypeId::Interval);
  p->interval_unit_ = unit;
  p->byte_width_ = unit == IntervalUnit::YearMonth ? 4 : unit == IntervalUnit::DayTime ? 8 : 16;
  return p;
}
TypePtr DataType::decimal(int bit_width, int precision, int scale) {
  TypeId id = bit_width == 32 ? TypeId::Decimal32
              : bit_width == 64 ? TypeId::Decimal64
              : bit_width == 128 ? TypeId::Decimal128
                                 : TypeId::Decimal256;
  auto p = make(id);
  p->byte_width_ = bit_width / 8;
  p->precision_ = precision;
  p->scale_ = scale;
  return p;
}

namespace {
TypePtr nested(std::shared_ptr<DataType> p, std::vector<Field>& into, std::vector<Field> fields) {
  into = std::move(fields);
  return p;
}
}  // namespace

TypePtr DataType::list(Field item) {
  auto p = make(TypeId::List);
  return nested(p, p->fields_, {std::move(item)});
}
TypePtr DataType::large_list(Field item) {
  auto p = make(TypeId::LargeList);
  return nested(p, p->fields_, {std::move(item)});
}
TypePtr DataType::list_view(Field item) {
  auto p = make(TypeId::ListView);
  return nested(p, p->fields_, {std::move(item)});
}
TypePtr DataType::large_list_view(Field item) {
  auto p = make(TypeId::LargeListView);
  return nested(p, p->fields_, {std::move(item)});
}
TypePtr DataType::fixed_size_list(Field item, std::int32_t size) {
  auto p = make(TypeId::FixedSizeList);
  p->list_size_ = size;
  return nested(p, p->fields_, {std::move(item)});
}
TypePtr DataType::struct_(std::vector<Field> fields) {
  auto p = make(TypeId::Struct);
  return nested(p, p->fields_, std::move(fields));
}
TypePtr DataType::map(Field entries, bool keys_sorted) {
  auto p = make(TypeId::Map);
  p->flag_ = keys_sorted;
  return nested(p, p->fields_, {std::move(entries)});
}
TypePtr DataType::sparse_union(std::vector<Field> fields, std::vector<std::int32_t> type_codes) {
  auto p = make(TypeId::SparseUnion);
  p->type_codes_ = std::move(type_codes);
  return nested(p, p->fields_, std::move(fields));
}
TypePtr DataType::dense_union(std::vector<Field> fields, std::vector<std::int32_t> type_codes) {
  auto p = make(TypeId::DenseUnion);
  p->type_codes_ = std::move(type_codes);
  return nested(p, p->fields_, std::move(fields));
}
TypePtr DataType::dictionary(TypePtr index_type, TypePtr value_type, bool ordered) {
  auto p = make(TypeId::Dictionary);
  p->flag_ = ordered;
  p->byte_width_ = index_type ? index_type->byte_width() : 0;
  p->index_type_ = std::move(index_type);
  p->value_type_ = std::move(value_type);
  return p;
}
TypePtr DataType::run_end_encoded(Field run_ends, Field values) {
  auto p = make(TypeId::RunEndEncoded);
  return nested(p, p->fields_, {std::move(run_ends), std::move(values)});
}
TypePtr DataType::extension(std::string name, TypePtr storage) {
  auto p = make(TypeId::Extension);
  p->extension_name_ = std::move(name);
  p->value_type_ = std::move(storage);
  return p;
}

std::string DataType::to_string() const {
  std::string s(type_id_name(id_));
  auto fields_text = [&] {
    s += '(';
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i) s += ", ";
      if (id_ == TypeId::Struct || id_ == TypeId::SparseUnion || id_ == TypeId::DenseUnion) {
        s += fields_[i].name;
        s += ": ";
      }
      s += fields_[i].type ? fields_[i].type->to_string() : "?";
    }
    s += ')';
  };
  switch (id_) {
    case TypeId::FixedSizeBinary: s += '(' + std::to_string(byte_width_) + ')'; break;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration: s += '(' + std::string(time_unit_name(unit_)) + ')'; break;
    case TypeId::Timestamp:
      s += '(' + std::string(time_unit_name(unit_)) + ", ";
      s += timezone_ ? "Some(\"" + *timezone_ + "\")" : std::string("None");
      s += ')';
      break;
    case TypeId::Interval:
      s += interval_unit_ == IntervalUnit::YearMonth ? "(YearMonth)"
           : interval_unit_ == IntervalUnit::DayTime ? "(DayTime)"
                                                     : "(MonthDayNano)";
      break;
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: s += '(' + std::to_string(precision_) + ", " + std::to_string(scale_) + ')'; break;
    case TypeId::FixedSizeList:
      fields_text();
      s.insert(s.size() - 1, ", " + std::to_string(list_size_));
      break;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::Struct:
    case TypeId::Map:
    case TypeId::SparseUnion:
    case TypeId::DenseUnion:
    case TypeId::RunEndEncoded: fields_text(); break;
    case TypeId::Dictionary:
      s += '(' + (index_type_ ? index_type_->to_string() : "?") + ", " +
           (value_type_ ? value_type_->to_string() : "?") + ')';
      break;
    case TypeId::Extension: s += "(\"" + extension_name_ + "\")"; break;
    default: break;
  }
  return s;
}

bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }
bool is_signed_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::Int64; }

}  // namespace tbx::columnar
