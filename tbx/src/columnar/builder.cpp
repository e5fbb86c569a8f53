#include "columnar/builder.hpp"

#include <algorithm>
#include <string>

namespace tbx::columnar {

Buffer GrowableBytes::freeze() {
  if (!data_) return {};
  Buffer out{block_, data_, size_};
  data_ = nullptr;
  size_ = cap_ = 0;
  return out;
}

void GrowableBytes::grow(std::size_t n) {
  const std::size_t need = size_ + n;
  // Frozen, and every Buffer of the allocation gone: take it back.
  if (!data_ && block_ && block_.use_count() == 1 && block_->capacity >= need) {
    data_ = block_->bytes.get();
    cap_ = block_->capacity;
    return;
  }
  const std::size_t capacity = std::max({need, cap_ * 2, std::size_t(64)});
  auto block = std::make_shared<Block>(Block{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]), capacity});
  if (size_) std::memcpy(block->bytes.get(), data_, size_);
  block_ = std::move(block);
  data_ = block_->bytes.get();
  cap_ = capacity;
}

void ArrayBuilder::reserve(std::int64_t additional) { reserved_ = length_ + additional; }

void ArrayBuilder::write_valid_bits() {
  const std::int64_t from = bits_written_, to = length_;
  if (from == to) return;
  const auto have = bits_.size();
  const auto need = static_cast<std::size_t>((to + 7) / 8);
  if (need > have) std::memset(bits_.extend(need - have), 0xff, need - have);
  std::uint8_t* bits = bits_.data();
  if (from & 7) bits[from >> 3] |= static_cast<std::uint8_t>(0xff << (from & 7));
  if (to & 7) bits[to >> 3] &= static_cast<std::uint8_t>((1u << (to & 7)) - 1);
  bits_written_ = to;
}

void ArrayBuilder::mark_null() {
  if (!has_bits_) {
    has_bits_ = true;
    bits_.reserve(static_cast<std::size_t>(std::max(reserved_, length_ + 1) / 8 + 1));
  }
  write_valid_bits();
  if ((length_ & 7) == 0) *bits_.extend(1) = 0;
  ++null_count_;
  ++length_;
  bits_written_ = length_;
}

Buffer ArrayBuilder::take_validity() {
  if (null_count_ == 0) return {};
  write_valid_bits();
  return bits_.freeze();
}

Result<void> NullBuilder::append_null() {
  count_null();
  return ok();
}

ArrayPtr NullBuilder::finish() {
  auto a = std::make_shared<Array>(type(), length(), 0, length(), std::vector<Buffer>{});
  reset_validity();
  return a;
}

void BooleanBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  values_.reserve(static_cast<std::size_t>((length() + additional + 7) / 8));
}

Result<void> BooleanBuilder::append_null() {
  if ((length() & 7) == 0) *values_.extend(1) = 0;
  mark_null();
  return ok();
}

ArrayPtr BooleanBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  auto a = std::make_shared<Array>(type(), n, 0, nulls, std::vector<Buffer>{validity, values_.freeze()});
  reset_validity();
  return a;
}

FixedWidthBuilder::FixedWidthBuilder(TypePtr type)
    : ArrayBuilder(std::move(type)), width_(static_cast<std::size_t>(this->type()->byte_width())) {}

void FixedWidthBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  values_.reserve(static_cast<std::size_t>(length() + additional) * width_);
}

Result<void> FixedWidthBuilder::append_null() {
  values_.zeros(width_);
  mark_null();
  return ok();
}

ArrayPtr FixedWidthBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  auto a = std::make_shared<Array>(type(), n, 0, nulls, std::vector<Buffer>{validity, values_.freeze()});
  reset_validity();
  return a;
}

namespace {
// The offsets of the slots appended, at least the leading 0.
Buffer freeze_offsets(GrowableBytes& offsets) {
  if (offsets.size() == 0) offsets.push<std::int32_t>(0);
  return offsets.freeze();
}

std::int32_t last_offset(GrowableBytes& offsets) {
  std::int32_t v = 0;
  if (offsets.size()) std::memcpy(&v, offsets.data() + offsets.size() - 4, 4);
  return v;
}

Error offset_overflow(const DataType& type) {
  return columnar_error(type.to_string() + " array offset overflow: more than 2147483647 bytes or elements");
}
}  // namespace

BinaryBuilder::BinaryBuilder(TypePtr type) : ArrayBuilder(std::move(type)) {}

void BinaryBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  offsets_.reserve(static_cast<std::size_t>(length() + additional + 1) * 4);
}

Error BinaryBuilder::overflow() const { return offset_overflow(*type()); }

Result<void> BinaryBuilder::append_null() {
  const std::int32_t last = last_offset(offsets_);
  if (offsets_.size() == 0) offsets_.push<std::int32_t>(0);
  offsets_.push(last);
  mark_null();
  return ok();
}

ArrayPtr BinaryBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  Buffer offsets = freeze_offsets(offsets_);
  auto a = std::make_shared<Array>(type(), n, 0, nulls, std::vector<Buffer>{validity, offsets, data_.freeze()});
  reset_validity();
  return a;
}

ListBuilder::ListBuilder(TypePtr type, std::unique_ptr<ArrayBuilder> child)
    : ArrayBuilder(std::move(type)), child_(std::move(child)) {}

void ListBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  offsets_.reserve(static_cast<std::size_t>(length() + additional + 1) * 4);
}

Result<void> ListBuilder::append() {
  if (child_->length() > kMaxOffset32) return offset_overflow(*type());
  if (offsets_.size() == 0) offsets_.push<std::int32_t>(0);
  offsets_.push(static_cast<std::int32_t>(child_->length()));
  mark_valid();
  return ok();
}

Result<void> ListBuilder::append_null() {
  const std::int32_t last = last_offset(offsets_);
  if (offsets_.size() == 0) offsets_.push<std::int32_t>(0);
  offsets_.push(last);
  mark_null();
  return ok();
}

ArrayPtr ListBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  Buffer offsets = freeze_offsets(offsets_);
  auto a = std::make_shared<Array>(type(), n, 0, nulls, std::vector<Buffer>{validity, offsets},
                                   std::vector<ArrayPtr>{child_->finish()});
  reset_validity();
  return a;
}

StructBuilder::StructBuilder(TypePtr type, std::vector<std::unique_ptr<ArrayBuilder>> children)
    : ArrayBuilder(std::move(type)), children_(std::move(children)) {}

void StructBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  for (auto& c : children_) c->reserve(additional);
}

Result<void> StructBuilder::append_null() {
  for (auto& c : children_) TBX_TRY_VOID(c->append_null());
  mark_null();
  return ok();
}

ArrayPtr StructBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  std::vector<ArrayPtr> children;
  children.reserve(children_.size());
  for (auto& c : children_) children.push_back(c->finish());
  auto a = std::make_shared<Array>(type(), n, 0, nulls, std::vector<Buffer>{validity}, std::move(children));
  reset_validity();
  return a;
}

Result<std::unique_ptr<ArrayBuilder>> make_builder(const TypePtr& type) {
  switch (type->id()) {
    case TypeId::Null: return std::unique_ptr<ArrayBuilder>(std::make_unique<NullBuilder>());
    case TypeId::Boolean: return std::unique_ptr<ArrayBuilder>(std::make_unique<BooleanBuilder>());
    case TypeId::Utf8:
    case TypeId::Binary: return std::unique_ptr<ArrayBuilder>(std::make_unique<BinaryBuilder>(type));
    case TypeId::List: {
      TBX_TRY(auto child, make_builder(type->field(0).type));
      return std::unique_ptr<ArrayBuilder>(std::make_unique<ListBuilder>(type, std::move(child)));
    }
    case TypeId::Struct: {
      std::vector<std::unique_ptr<ArrayBuilder>> children;
      children.reserve(type->num_fields());
      for (const Field& f : type->fields()) {
        TBX_TRY(auto child, make_builder(f.type));
        children.push_back(std::move(child));
      }
      return std::unique_ptr<ArrayBuilder>(std::make_unique<StructBuilder>(type, std::move(children)));
    }
    default:
      if (type->byte_width() > 0 && type->id() != TypeId::Dictionary && type->id() != TypeId::Utf8View &&
          type->id() != TypeId::BinaryView)
        return std::unique_ptr<ArrayBuilder>(std::make_unique<FixedWidthBuilder>(type));
      return columnar_error("No builder for arrays of type " + type->to_string());
  }
}

}  // namespace tbx::columnar
