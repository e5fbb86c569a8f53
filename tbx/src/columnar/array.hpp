// Immutable Arrow arrays: a type, a length, an offset into shared buffers, and children.
//
// The buffers are laid out as the Arrow columnar format lays them out (validity bitmap first for
// the types that have one), so an array read from an IPC file or imported through the C data
// interface points straight into the file mapping or the producer's memory: a Buffer keeps its
// owner alive. Arrays that come from outside are checked with `validate` before any value is
// read; accessors themselves do not check bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/types.hpp"
#include "error/error.hpp"

namespace tbx::columnar {

// The columnar layer's own errors (ColumnarError).
inline Error columnar_error(std::string text) { return Error::columnar(std::move(text)); }

// Bytes kept alive by `owner` (a file mapping, a vector, an imported C array).
struct Buffer {
  std::shared_ptr<const void> owner;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  static Buffer from_vector(std::vector<std::uint8_t> bytes);
  static Buffer from_string(std::string bytes);
  Buffer sub(std::size_t offset, std::size_t length) const { return {owner, data + offset, length}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

inline bool get_bit(const std::uint8_t* bits, std::int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void set_bit(std::uint8_t* bits, std::int64_t i, bool v) {
  if (v)
    bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
  else
    bits[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
}
std::int64_t count_set_bits(const std::uint8_t* bits, std::int64_t offset, std::int64_t length);

// How many buffers an array of this type has in the columnar format (Extension: its storage's).
int buffer_count(const DataType& type);
// The type whose physical layout an array of `type` has (the storage type of an extension).
const DataType& storage_type(const DataType& type);

class Array;
using ArrayPtr = std::shared_ptr<const Array>;

class Array {
 public:
  // null_count < 0: counted from the validity bitmap.
  Array(TypePtr type, std::int64_t length, std::int64_t offset, std::int64_t null_count,
        std::vector<Buffer> buffers, std::vector<ArrayPtr> children = {}, ArrayPtr dictionary = nullptr);

  const TypePtr& type() const { return type_; }
  TypeId id() const { return type_->id(); }
  std::int64_t length() const { return length_; }
  std::int64_t offset() const { return offset_; }
  std::int64_t null_count() const { return null_count_; }
  std::size_t num_buffers() const { return buffers_.size(); }
  const Buffer& buffer(std::size_t i) const { return buffers_[i]; }
  const std::vector<Buffer>& buffers() const { return buffers_; }
  std::size_t num_children() const { return children_.size(); }
  const ArrayPtr& child(std::size_t i) const { return children_[i]; }
  const std::vector<ArrayPtr>& children() const { return children_; }
  const ArrayPtr& dictionary() const { return dictionary_; }

  bool has_validity() const { return !buffers_.empty() && buffers_[0].data != nullptr && has_validity_slot_; }
  bool is_valid(std::int64_t i) const {
    if (is_null_type_) return false;
    return !has_validity() || get_bit(buffers_[0].data, offset_ + i);
  }
  bool is_null(std::int64_t i) const { return !is_valid(i); }

  // Fixed-width value i of type T (unaligned reads are fine).
  template <class T>
  T value(std::int64_t i) const {
    T v;
    std::memcpy(&v, buffers_[1].data + static_cast<std::size_t>(offset_ + i) * sizeof(T), sizeof(T));
    return v;
  }
  // The bytes of fixed-width value i (decimals, fixed-size binary).
  const std::uint8_t* fixed_bytes(std::int64_t i) const {
    return buffers_[1].data + static_cast<std::size_t>(offset_ + i) * static_cast<std::size_t>(type_->byte_width());
  }
  bool bool_value(std::int64_t i) const { return get_bit(buffers_[1].data, offset_ + i); }
  // Offsets of variable-length and list types: 32-bit or 64-bit by type.
  std::int64_t value_offset(std::int64_t i) const;
  // Bytes of a Utf8, LargeUtf8, Binary, LargeBinary or FixedSizeBinary value.
  std::string_view bytes(std::int64_t i) const;

  // A view of [offset, offset + length) sharing the buffers; the caller keeps it in range.
  ArrayPtr slice(std::int64_t offset, std::int64_t length) const;

 private:
  TypePtr type_;
  std::int64_t length_;
  std::int64_t offset_;
  std::int64_t null_count_;
  std::vector<Buffer> buffers_;
  std::vector<ArrayPtr> children_;
  ArrayPtr dictionary_;
  bool is_null_type_;
  bool has_validity_slot_;
  bool wide_offsets_;
};

// Checks every length, offset and buffer bound of the array and its children and dictionary,
// that offsets never decrease and stay inside their data, that Utf8 data is UTF-8, and that
// dictionary indices and union type codes are in range. After it succeeds every accessor above
// is safe for indices in [0, length).
Result<void> validate(const Array& array);

// A batch of equal-length columns.
struct RecordBatch {
  std::shared_ptr<const Schema> schema;
  std::int64_t length = 0;
  std::vector<ArrayPtr> columns;
};

// The batch as one struct array (a valid slot per row) whose fields are the schema's fields.
ArrayPtr batch_to_struct(const RecordBatch& batch);

}  // namespace tbx::columnar
