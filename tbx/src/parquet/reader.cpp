#include "parquet/reader.hpp"

namespace tbx::parquet::reader {

Error reader_error(const Error& e) {
  if (e.kind() != error::ErrorKind::ParquetError) return e;
  return Error::columnar("External format error: " + e.message());
}

Result<std::unique_ptr<Reader>> Reader::open(columnar::Buffer file) {
  auto f = format::FileReader::open(std::move(file));
  if (!f) return reader_error(f.error());
  return std::unique_ptr<Reader>(new Reader(std::move(*f)));
}

Result<std::unique_ptr<Reader>> Reader::open(io::MappedFile file) {
  auto owner = std::make_shared<io::MappedFile>(std::move(file));
  const auto bytes = owner->bytes();
  return open(columnar::Buffer{owner, bytes.data(), bytes.size()});
}

Reader::Reader(format::FileReader file)
    : file_(std::move(file)),
      row_type_(columnar::DataType::struct_(file_.arrow_schema()->fields)),
      decoder_(*row_type_) {}

Result<bool> Reader::next(tbx::reader::Value& out) {
  while (head_ == rows_.size()) {
    if (finished_) return false;
    rows_.clear();
    head_ = 0;
    auto batch = file_.next_batch(kBatchRows);
    if (!batch) return reader_error(batch.error());
    if (!*batch) {
      finished_ = true;
      return false;
    }
    const columnar::ArrayPtr rows = columnar::batch_to_struct(**batch);
    rows_.reserve(static_cast<std::size_t>((*batch)->length));
    for (std::int64_t i = 0; i < (*batch)->length; ++i) {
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

Result<tbx::reader::DataType> Reader::infer_schema() { return arrow::datatype_from_arrow(*row_type_); }

void Reader::reset() {
  file_.rewind();
  finished_ = false;
  rows_.clear();
  head_ = 0;
}

}  // namespace tbx::parquet::reader
