#include "json/reader.hpp"

#include <string>

#include "deserializer/deserializer.hpp"
#include "flatten/flatten.hpp"
#include "reader/infer.hpp"

namespace tbx::json::reader {

using tbx::reader::Value;
using tbx::reader::ValueKind;

namespace {

constexpr std::string_view kEndOfStream = "Expected a JSON value, found end of stream";
constexpr std::string_view kEndInArray = "Expected `,` or `]` after a value, found end of file.";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// "found `<c>`", the byte shown as the Latin-1 character of the same code.
Error unexpected_in_array(unsigned char c) {
  std::string text = "Expected `,` or `]` after a value, found `";
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else {
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  text.push_back('`');
  return Error::custom(std::move(text));
}

}  // namespace

RecordReader::RecordReader(io::MappedFile file, bool flatten_objects, std::size_t window)
    : file_(std::move(file)), flatten_objects_(flatten_objects) {
  if (file_.fd() >= 0) {
    window_.emplace(file_.fd(), file_.size(), window);
  } else {
    data_ = file_.view();
  }
}

void RecordReader::reset() {
  position_ = 0;
  released_ = 0;
  in_array_ = false;
  done_ = false;
  if (window_) {
    window_->restart();
    data_ = {};
  }
}

Result<bool> RecordReader::read_more() {
  if (!window_ || window_->at_end()) return false;
  TBX_TRY_VOID(window_->refill(static_cast<std::size_t>(position_)));
  data_ = window_->view();
  position_ = 0;
  return true;
}

Result<bool> RecordReader::skip_white_space() {
  for (;;) {
    while (position_ < data_.size() && is_white_space(data_[position_])) ++position_;
    if (position_ < data_.size()) return true;
    TBX_TRY(bool more, read_more());
    if (!more) return false;
  }
}

Result<bool> RecordReader::read_value(Value& out) {
  for (;;) {
    std::size_t pos = position_;
    bool ran_out = false;
    auto r = stream_.read(data_, pos, out, &ran_out);
    // A value that fails at the end of the bytes at hand, or ends there (a number may go on),
    // is read again with more of the file; the retry starts where this read did, so its
    // positions count from the same place.
    if (r ? pos == data_.size() : ran_out) {
      TBX_TRY(bool more, read_more());
      if (more) continue;
    }
    if (!r) return Error::custom(r.error().display());
    position_ = pos;
    break;
  }
  release_read_pages();
  if (flatten_objects_ && out.is(ValueKind::Object))
    out.as_object() = flatten::flatten(std::move(out.as_object()));
  return true;
}

// Over the mapping, values are read front to back, so the pages behind the read position are
// given back in steps: the resident part of the mapping stays small whatever the size of the
// file.
void RecordReader::release_read_pages() {
  constexpr std::uint64_t kStep = 4 << 20;
  constexpr std::uint64_t kMargin = 64 << 10;
  if (window_ || file_.size() == 0 || position_ < released_ + kStep + kMargin) return;
  file_.release(released_, position_ - kMargin);
  released_ = position_ - kMargin;
}

Result<bool> RecordReader::next(Value& out) {
  if (done_) return false;
  if (!in_array_) {
    TBX_TRY(bool any, skip_white_space());
    if (!any) return false;
    if (data_[position_] != '[') return read_value(out);
    ++position_;
    TBX_TRY(bool inside, skip_white_space());
    if (!inside) return Error::custom(std::string(kEndOfStream));
    if (data_[position_] == ']') {
      // An empty array ends the input, whatever follows it.
      done_ = true;
      return false;
    }
    in_array_ = true;
    return read_value(out);
  }
  TBX_TRY(bool any, skip_white_space());
  if (!any) return Error::custom(std::string(kEndInArray));
  const char c = data_[position_];
  if (c == ',') {
    ++position_;
    return read_value(out);
  }
  if (c != ']') return unexpected_in_array(static_cast<unsigned char>(c));
  ++position_;
  TBX_TRY(bool more, skip_white_space());
  if (!more) return false;
  // After the array the input goes on as a stream of values.
  in_array_ = false;
  return read_value(out);
}

// Types need only the kinds of values and the keys, so this pass copies no string.
Result<tbx::reader::DataType> RecordReader::infer_schema() {
  stream_.set_shape_only(true);
  auto schema = tbx::reader::infer_schema(*this);
  stream_.set_shape_only(false);
  return schema;
}

}  // namespace tbx::json::reader
