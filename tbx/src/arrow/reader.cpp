#include "arrow/reader.hpp"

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

Result<bool> Reader::next(tbx::reader::Value& out) {
  while (head_ == rows_.size()) {
    if (next_batch_ >= file_.num_record_batches()) return false;
    rows_.clear();
    head_ = 0;
    TBX_TRY(columnar::RecordBatch batch, file_.read_record_batch(next_batch_++));
    const columnar::ArrayPtr rows = columnar::batch_to_struct(batch);
    rows_.reserve(static_cast<std::size_t>(batch.length));
    for (std::int64_t i = 0; i < batch.length; ++i) {
      auto v = decoder_.get(*rows, i);
      if (!v) {
        rows_.clear();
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
  rows_.clear();
  head_ = 0;
}

}  // namespace tbx::arrow::reader
