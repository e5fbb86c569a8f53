// Growable arrays: append values one slot at a time, then `finish` into an immutable Array.
//
// The validity bitmap is created only when the first null is appended, so an array without
// nulls carries none. Variable-length and list builders use 32-bit offsets and refuse to grow
// past 2^31 - 1.
//
// A builder is meant to be refilled: after `finish` it keeps its allocations, and takes them
// back at the next append once the arrays it gave out are gone, so converting chunk after chunk
// stops allocating after the first.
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

// Bytes appended at the end of one allocation that grows geometrically. `freeze` hands them out
// as a Buffer; the allocation is reused by the next growth if no Buffer holds it by then.
class GrowableBytes {
 public:
  GrowableBytes() = default;
  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;

  std::size_t size() const { return size_; }
  std::uint8_t* data() { return data_; }
  // Room for `total` bytes in all.
  void reserve(std::size_t total) {
    if (total > cap_) grow(total - size_);
  }
  // `n` more bytes at the end, uninitialised.
  std::uint8_t* extend(std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    std::uint8_t* p = data_ + size_;
    size_ += n;
    return p;
  }
  void append(const void* bytes, std::size_t n) {
    if (n) std::memcpy(extend(n), bytes, n);
  }
  // The first `n` of `N` readable bytes (n <= N), copied as all N: one fixed-size move instead of
  // a call whose branches depend on n. The bytes past the n are garbage, overwritten by the next.
  template <std::size_t N>
  void append_fixed(const void* bytes, std::size_t n) {
    if (cap_ - size_ < N) grow(N);
    std::memcpy(data_ + size_, bytes, N);
    size_ += n;
  }
  template <class T>
  void push(T v) {
    std::memcpy(extend(sizeof(T)), &v, sizeof(T));
  }
  void zeros(std::size_t n) {
    if (n) std::memset(extend(n), 0, n);
  }
  // Shortens to `n` bytes (n <= size()).
  void truncate(std::size_t n) { size_ = n; }
  // The bytes as a Buffer; empty afterwards.
  Buffer freeze();

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity;
  };
  void grow(std::size_t n);
  std::shared_ptr<Block> block_;  // the current allocation, or the last one frozen
  std::uint8_t* data_ = nullptr;  // null while frozen
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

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
  // A valid slot costs no bit: the bits of a run of valid slots are written as one range when
  // the next null arrives, or at the end.
  void mark_valid() { ++length_; }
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
    bits_written_ = 0;
    has_bits_ = false;
    bits_.truncate(0);
  }

 private:
  // Sets the bits of the valid slots [bits_written_, length_); the bitmap holds
  // (bits_written_ + 7) / 8 bytes, every bit past bits_written_ clear.
  void write_valid_bits();
  TypePtr type_;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  std::int64_t bits_written_ = 0;  // slots whose bit is in bits_
  bool has_bits_ = false;  // false until the first null
  GrowableBytes bits_;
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
    const auto bit = static_cast<std::uint8_t>(v ? 1u << (length() & 7) : 0u);
    if ((length() & 7) == 0)
      *values_.extend(1) = bit;
    else
      values_.data()[length() >> 3] |= bit;
    mark_valid();
  }
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  GrowableBytes values_;
};

// Integers, floats, dates, times, timestamps, durations, decimals, fixed-size binary.
class FixedWidthBuilder final : public ArrayBuilder {
 public:
  explicit FixedWidthBuilder(TypePtr type);
  void reserve(std::int64_t additional) override;
  // sizeof(T) is the type's byte width.
  template <class T>
  void append(T v) {
    values_.push(v);
    mark_valid();
  }
  // Exactly byte_width bytes.
  void append_bytes(const void* bytes) {
    values_.append(bytes, width_);
    mark_valid();
  }
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  std::size_t width_;
  GrowableBytes values_;
};

// Utf8 and Binary with 32-bit offsets.
class BinaryBuilder final : public ArrayBuilder {
 public:
  explicit BinaryBuilder(TypePtr type);
  void reserve(std::int64_t additional) override;
  [[gnu::always_inline]] Result<void> append(std::string_view bytes) {
    return append_with(bytes, [&] { data_.append(bytes.data(), bytes.size()); });
  }
  // The same for bytes from which `N` bytes may be read, at most N long (a short text kept
  // inside a Value, say).
  template <std::size_t N>
  [[gnu::always_inline]] Result<void> append_padded(std::string_view bytes) {
    return append_with(bytes, [&] { data_.append_fixed<N>(bytes.data(), bytes.size()); });
  }
  Result<void> append_null() override;
  ArrayPtr finish() override;

 private:
  template <class Copy>
  [[gnu::always_inline]] Result<void> append_with(std::string_view bytes, Copy copy) {
    if (static_cast<std::int64_t>(bytes.size()) > kMaxOffset32 - static_cast<std::int64_t>(data_.size()))
      return overflow();
    if (offsets_.size() == 0) offsets_.push<std::int32_t>(0);
    copy();
    offsets_.push(static_cast<std::int32_t>(data_.size()));
    mark_valid();
    return ok();
  }
  Error overflow() const;
  GrowableBytes offsets_;  // the leading 0 is written with the first slot
  GrowableBytes data_;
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
  GrowableBytes offsets_;  // the leading 0 is written with the first slot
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
