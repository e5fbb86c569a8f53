// Growable arrays: append values one slot at a time, then `finish` into an immutable Array.
//
// The validity bitmap is created only when the first null is appended, so an array without
// nulls carries none. Variable-length and list builders use 32-bit offsets and refuse to grow
// past 2^31 - 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/array.hpp"
#include "columnar/types.hpp"
#include "error/error.hpp"

namespace tbx::columnar {

inline constexpr std::int64_t kMaxOffset32 = 2147483647;

class ArrayBuilder {
 public:
  explicit ArrayBuilder(TypePtr type) : type_(std::move(type)) {}
  virtual ~ArrayBuilder() = default;
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;

  const TypePtr& type() const { return type_; }
  TypeId id() const { return type_->id(); }
  std::int64_t length() const { return length_; }
  std::int64_t null_count() const { return null_count_; }

  // Room for `additional` more slots (children of nested builders are not reserved).
  virtual void reserve(std::int64_t additional);
  // A null slot (for a struct, a null in every child first; for a list, an empty range).
  virtual Result<void> append_null() = 0;
  // The immutable array of everything appended; the builder is empty afterwards.
  virtual ArrayPtr finish() = 0;

 protected:
  void mark_valid() {
    if (!bits_.empty() || null_count_ > 0) push_bit(true);
    ++length_;
  }
  void mark_null();
  // A null slot of a type without a validity bitmap (Null).
  void count_null() {
    ++null_count_;
    ++length_;
  }
  Buffer take_validity();
  void reset_validity() {
    length_ = 0;
    null_count_ = 0;
    bits_.clear();
  }

 private:
  void push_bit(bool v);
  TypePtr type_;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  std::vector<std::uint8_t> bits_;  // empty until the first null
  std::int64_t reserved_ = 0;
};

class NullBuilder final : public ArrayBuilder {
 public:
  NullBuilder() : ArrayBuilder(DataType::null()) {}
  Result<void> append_null() override;
  ArrayPtr finish() override;
};

class BooleanBuilder final : public ArrayBuilder {
 public:
  BooleanBuilder() : ArrayBuilder(DataType::boolean()) {}
  void reserve(std::int64_t additional) override;
  void append(bool v) {
    if ((length() & 7) == 0) values_.push_back(0);
    if (v) values_.back() |= static_cast<std::uint8_t>(1u << (length() & 7));
    mark_valid();
  }
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  std::vector<std::uint8_t> values_;
};

// Integers, floats, dates, times, timestamps, durations, decimals, fixed-size binary.
class FixedWidthBuilder final : public ArrayBuilder {
 public:
  explicit FixedWidthBuilder(TypePtr type);
  void reserve(std::int64_t additional) override;
  template <class T>
  void append(T v) {
    append_bytes(&v);
  }
  // Exactly byte_width bytes.
  void append_bytes(const void* bytes) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    values_.insert(values_.end(), p, p + width_);
    mark_valid();
  }
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  std::size_t width_;
  std::vector<std::uint8_t> values_;
};

// Utf8 and Binary with 32-bit offsets.
class BinaryBuilder final : public ArrayBuilder {
 public:
  explicit BinaryBuilder(TypePtr type);
  void reserve(std::int64_t additional) override;
  Result<void> append(std::string_view bytes);
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  std::vector<std::int32_t> offsets_{0};
  std::vector<std::uint8_t> data_;
};

// List with 32-bit offsets: append the elements to child(), then call append().
class ListBuilder final : public ArrayBuilder {
 public:
  ListBuilder(TypePtr type, std::unique_ptr<ArrayBuilder> child);
  ArrayBuilder& child() { return *child_; }
  void reserve(std::int64_t additional) override;
  Result<void> append();
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  std::unique_ptr<ArrayBuilder> child_;
  std::vector<std::int32_t> offsets_{0};
};

// Struct: append one slot to every child, then call append().
class StructBuilder final : public ArrayBuilder {
 public:
  StructBuilder(TypePtr type, std::vector<std::unique_ptr<ArrayBuilder>> children);
  std::size_t num_children() const { return children_.size(); }
  ArrayBuilder& child(std::size_t i) { return *children_[i]; }
  void reserve(std::int64_t additional) override;
  void append() { mark_valid(); }
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  std::vector<std::unique_ptr<ArrayBuilder>> children_;
};

// A builder for `type`, recursively for lists and structs; an error for types this layer does
// not build (large and view layouts, unions, maps, dictionaries, run-end encoding).
Result<std::unique_ptr<ArrayBuilder>> make_builder(const TypePtr& type);

}  // namespace tbx::columnar
