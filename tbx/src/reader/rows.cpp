#include "reader/rows.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "reader/coerce.hpp"

namespace tbx::reader {

namespace {
constexpr std::string_view kExpectedAnObject = "Expected an object";
constexpr std::string_view kExpectedObject = "Expected object";

// True when coerce_value (not deep) would leave the value as it is: a Null value, or a value
// of the target's kind other than an Array (whose items may still need converting).
inline bool already_coerced(const Value& v, const DataType& t) {
  switch (v.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return t.is(TypeKind::Bool);
    case ValueKind::String: return t.is(TypeKind::String);
    case ValueKind::Int: return t.is(TypeKind::Int);
    case ValueKind::Float: return t.is(TypeKind::Float);
    default: return false;
  }
}

}  // namespace

Result<void> to_field_type(Value& v, const DataType& t) {
  if (already_coerced(v, t)) return {};
  return coerce_value(v, t, false);
}

std::size_t Row::next_member() {
  const std::size_t i = position_++;
  Object& record = record_.as_object();
  if (i < record.size() && record[i].key.same_as(rows_->keys_[i])) return i;
  const std::size_t k = record.index_of(rows_->fields_[i].name);
  if (k == i) rows_->keys_[i] = record[i].key;
  return k;
}

Result<void> Row::take_field_value(Value& out) {
  if (rows_ == nullptr || position_ >= rows_->fields_.size()) {
    out = Value::null();
    return {};
  }
  const Field& field = rows_->fields_[position_];
  const std::size_t k = next_member();
  if (k == Object::npos) {
    out = Value::null();
    return {};
  }
  // Taking the value out leaves Null behind, so a field named twice gets Null the second time,
  // as if the member had been removed.
  out = std::move(record_.as_object()[k].value);
  // Most cells already have their column's type (the CSV reader converts as it reads).
  return to_field_type(out, field.data_type);
}

Result<const Value*> Row::next_field_value_slow() {
  if (rows_ == nullptr || position_ >= rows_->fields_.size()) {
    scratch_.assign_null();
    return &scratch_;
  }
  if (!rows_->names_distinct_) {
    TBX_TRY_VOID(take_field_value(scratch_));
    return &scratch_;
  }
  const Field& field = rows_->fields_[position_];
  const std::size_t k = next_member();
  if (k == Object::npos) {
    scratch_.assign_null();
    return &scratch_;
  }
  // With distinct names each member is lent at most once, so it may be converted in place.
  Value& v = record_.as_object()[k].value;
  TBX_TRY_VOID(to_field_type(v, field.data_type));
  return &v;
}

RowIterator::RowIterator(std::vector<Field> fields, ValueReaderPtr reader)
    : fields_(std::move(fields)), reader_(std::move(reader)) {
  keys_.reserve(fields_.size());
  for (const Field& f : fields_) keys_.emplace_back(f.name);
  std::unordered_set<std::string_view> seen;
  for (const Field& f : fields_) names_distinct_ = names_distinct_ && seen.insert(f.name).second;
  constexpr auto kNever = static_cast<ValueKind>(0xff);
  ready_.reserve(fields_.size());
  for (const Field& f : fields_) {
    ValueKind k = kNever;
    if (names_distinct_) {
      switch (f.data_type.kind()) {
        case TypeKind::Bool: k = ValueKind::Bool; break;
        case TypeKind::String: k = ValueKind::String; break;
        case TypeKind::Int: k = ValueKind::Int; break;
        case TypeKind::Float: k = ValueKind::Float; break;
        default: break;
      }
    }
    ready_.push_back(k);
  }
}

Result<bool> RowIterator::next(Row& row) {
  row.rows_ = nullptr;
  TBX_TRY(bool more, reader_->next(row.record_));
  if (!more) return false;
  if (!row.record_.is(ValueKind::Object)) {
    row.record_ = Value::null();
    return Error::custom(std::string(kExpectedObject));
  }
  row.rows_ = this;
  row.position_ = 0;
  return true;
}

Result<RowIterator> into_rows(ValueReaderPtr reader) {
  TBX_TRY(DataType schema, reader->infer_schema());
  if (!schema.is(TypeKind::Object)) return Error::custom(std::string(kExpectedAnObject));
  return RowIterator(std::move(schema.fields()), std::move(reader));
}

}  // namespace tbx::reader
