#include "arrow/reader.hpp"

#include <algorithm>

namespace tbx::arrow::reader {

Result<std::unique_ptr<Reader>> Reader::open(columnar::Buffer file) {
  TBX_TRY(auto f, columnar::ipc::FileReader::open(std::move(file)));
  return std::unique_ptr<Reader>(new Reader(std::move(f)));
}

Result<std::unique_ptr<Reader>> Reader::open(io::MappedFile file) {
  auto owner = std::make_shared<io::MappedFile>(std::move(file));
  const auto bytes = owner->bytes();
  return open(columnar::Buffer{owner, bytes.data(), bytes.size()});
}

Reader::Reader(columnar::ipc::FileReader file)
    : file_(std::move(file)),
      row_type_(columnar::DataType::struct_(file_.schema()->fields)),
      decoder_(*row_type_) {}

namespace {
constexpr std::int64_t kSliceRows = 65536;
}  // namespace

Result<bool> Reader::next(tbx::reader::Value& out) {
  while (head_ == rows_.size()) {
    rows_.clear();
    head_ = 0;
    if (!batch_ || batch_row_ == batch_->length()) {
      batch_.reset();
      if (next_batch_ >= file_.num_record_batches() || row_type_->num_fields() == 0) return false;
      TBX_TRY(columnar::RecordBatch batch, file_.read_record_batch(next_batch_++));
      batch_ = columnar::batch_to_struct(batch);
      batch_row_ = 0;
      continue;
    }
    const std::int64_t end = std::min(batch_->length(), batch_row_ + kSliceRows);
    rows_.reserve(static_cast<std::size_t>(end - batch_row_));
    for (; batch_row_ < end; ++batch_row_) {
      auto v = decoder_.get(*batch_, batch_row_);
      if (!v) {
        rows_.clear();
        batch_.reset();
        return std::move(v).error();
      }
      rows_.push_back(std::move(*v));
    }
  }
  out = std::move(rows_[head_++]);
  return true;
}

Result<tbx::reader::DataType> Reader::infer_schema() { return datatype_from_arrow(*row_type_); }

void Reader::reset() {
  next_batch_ = 0;
  batch_.reset();
  batch_row_ = 0;
  rows_.clear();
  head_ = 0;
}

}  // namespace tbx::arrow::reader
