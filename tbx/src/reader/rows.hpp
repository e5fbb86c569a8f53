// Rows in schema order: a reader's records as the values of the schema's fields, in field
// order, each coerced to its field's type. Most writers take their records this way.
#pragma once

#include <cstddef>
#include <vector>

#include "error/error.hpp"
#include "reader/datatype.hpp"
#include "reader/value.hpp"
#include "reader/value_reader.hpp"

namespace tbx::reader {

class RowIterator;

// What a row does to a record's member before giving it as a field's value: coerce_value, not
// deep, unless the value already has the field's type.
Result<void> to_field_type(Value& v, const DataType& t);

// One record, taken field by field in schema order.
class Row {
 public:
  // The next field's value: the record's member of that name coerced (not deeply) to the
  // field's type, or Null when the record has no such member. Past the last field: Null.
  Result<void> take_field_value(Value& out);
  // The same value, lent rather than taken: valid until the next call on this row or its
  // iterator. Leaves the record's storage in place, so a reader that refills its records reuses
  // it (no allocation per long text).
  inline Result<const Value*> next_field_value();
  // The same in the common case (the record's member at the field's own position, already of
  // the field's type), with nothing to report; nullptr, the position unchanged, otherwise.
  inline const Value* next_ready_field_value();
  std::size_t position() const { return position_; }

 private:
  friend class RowIterator;
  Result<const Value*> next_field_value_slow();
  // The record's member for the next field, or npos; advances the position.
  std::size_t next_member();
  RowIterator* rows_ = nullptr;
  Value record_;
  Value scratch_;  // a Null, or the value taken when the schema names a field twice
  std::size_t position_ = 0;
};

class RowIterator {
 public:
  RowIterator(std::vector<Field> fields, ValueReaderPtr reader);
  RowIterator(RowIterator&&) noexcept = default;
  RowIterator& operator=(RowIterator&&) noexcept = default;

  // The schema's fields, in order (for header lines).
  const std::vector<Field>& fields() const { return fields_; }

  // Reads the next record into `row`: true for a record, false at the end; the reader's error,
  // or CustomError "Expected object" for a value that is not an Object.
  Result<bool> next(Row& row);

 private:
  friend class Row;
  std::vector<Field> fields_;
  // keys_[i] equals fields_[i].name; once a record's key at position i was found to be that
  // name, it holds the record's own Key, so a reader that reuses its keys (built once from a
  // header, say) is matched by pointer with no lookup.
  std::vector<Key> keys_;
  bool names_distinct_ = true;  // no field name appears twice
  // Per field: the kind a value of the field's type has once coerced, for the lending fast
  // path (a kind no value has when names repeat or the type needs a deeper look).
  std::vector<ValueKind> ready_;
  ValueReaderPtr reader_;
};

inline const Value* Row::next_ready_field_value() {
  if (rows_ != nullptr) {
    const std::size_t i = position_;
    if (i < rows_->ready_.size()) {
      Object& record = record_.as_object();
      if (i < record.size() && record[i].key.same_as(rows_->keys_[i])) {
        Value& v = record[i].value;
        if (v.kind() == rows_->ready_[i] || v.is_null()) {
          position_ = i + 1;
          return &v;
        }
      }
    }
  }
  return nullptr;
}

// The common case inline.
inline Result<const Value*> Row::next_field_value() {
  if (const Value* v = next_ready_field_value()) return v;
  return next_field_value_slow();
}

// Consumes the reader: asks for its schema once. Its error is returned as is; a schema that is
// not an Object is CustomError "Expected an object".
Result<RowIterator> into_rows(ValueReaderPtr reader);

}  // namespace tbx::reader
