#include "columnar/builder.hpp"

#include <string>

namespace tbx::columnar {

void ArrayBuilder::reserve(std::int64_t additional) { reserved_ = length_ + additional; }

void ArrayBuilder::push_bit(bool v) {
  const std::size_t need = static_cast<std::size_t>(length_ / 8 + 1);
  if (bits_.size() < need) bits_.resize(need, 0);
  if (v) bits_[length_ >> 3] |= static_cast<std::uint8_t>(1u << (length_ & 7));
}

void ArrayBuilder::mark_null() {
  if (bits_.empty()) {
    // First null: every earlier slot was valid.
    bits_.reserve(static_cast<std::size_t>(std::max(reserved_, length_ + 1) / 8 + 1));
    bits_.assign(static_cast<std::size_t>(length_ / 8 + 1), 0);
    for (std::int64_t i = 0; i < length_; ++i) set_bit(bits_.data(), i, true);
  }
  push_bit(false);
  ++null_count_;
  ++length_;
}

Buffer ArrayBuilder::take_validity() {
  if (null_count_ == 0) return {};
  bits_.resize(static_cast<std::size_t>((length_ + 7) / 8));
  return Buffer::from_vector(std::move(bits_));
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
  if ((length() & 7) == 0) values_.push_back(0);
  mark_null();
  return ok();
}

ArrayPtr BooleanBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  auto a = std::make_shared<Array>(type(), n, 0, nulls,
                                   std::vector<Buffer>{validity, Buffer::from_vector(std::move(values_))});
  values_ = {};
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
  values_.resize(values_.size() + width_, 0);
  mark_null();
  return ok();
}

ArrayPtr FixedWidthBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  auto a = std::make_shared<Array>(type(), n, 0, nulls,
                                   std::vector<Buffer>{validity, Buffer::from_vector(std::move(values_))});
  values_ = {};
  reset_validity();
  return a;
}

namespace {
template <class T>
Buffer offsets_buffer(std::vector<T>& offsets) {
  std::vector<std::uint8_t> bytes(offsets.size() * sizeof(T));
  std::memcpy(bytes.data(), offsets.data(), bytes.size());
  offsets.assign(1, 0);
  return Buffer::from_vector(std::move(bytes));
}

Error offset_overflow(const DataType& type) {
  return columnar_error(type.to_string() + " array offset overflow: more than 2147483647 bytes or elements");
}
}  // namespace

BinaryBuilder::BinaryBuilder(TypePtr type) : ArrayBuilder(std::move(type)) {}

void BinaryBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  offsets_.reserve(static_cast<std::size_t>(length() + additional + 1));
}

Result<void> BinaryBuilder::append(std::string_view bytes) {
  if (static_cast<std::int64_t>(bytes.size()) > kMaxOffset32 - static_cast<std::int64_t>(data_.size()))
    return offset_overflow(*type());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  offsets_.push_back(static_cast<std::int32_t>(data_.size()));
  mark_valid();
  return ok();
}

Result<void> BinaryBuilder::append_null() {
  offsets_.push_back(offsets_.back());
  mark_null();
  return ok();
}

ArrayPtr BinaryBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  Buffer offsets = offsets_buffer(offsets_);
  auto a = std::make_shared<Array>(type(), n, 0, nulls,
                                   std::vector<Buffer>{validity, offsets, Buffer::from_vector(std::move(data_))});
  data_ = {};
  reset_validity();
  return a;
}

ListBuilder::ListBuilder(TypePtr type, std::unique_ptr<ArrayBuilder> child)
    : ArrayBuilder(std::move(type)), child_(std::move(child)) {}

void ListBuilder::reserve(std::int64_t additional) {
  ArrayBuilder::reserve(additional);
  offsets_.reserve(static_cast<std::size_t>(length() + additional + 1));
}

Result<void> ListBuilder::append() {
  if (child_->length() > kMaxOffset32) return offset_overflow(*type());
  offsets_.push_back(static_cast<std::int32_t>(child_->length()));
  mark_valid();
  return ok();
}

Result<void> ListBuilder::append_null() {
  offsets_.push_back(offsets_.back());
  mark_null();
  return ok();
}

ArrayPtr ListBuilder::finish() {
  const std::int64_t n = length(), nulls = null_count();
  Buffer validity = take_validity();
  Buffer offsets = offsets_buffer(offsets_);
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
