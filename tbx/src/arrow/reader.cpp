#include "arrow/reader.hpp"

namespace tbx::arrow::reader {

Result<std::unique_ptr<Reader>> Reader::open(columnar::Buffer file) {
  TBX_TRY(auto f, columnar::ipc::FileReader::open(std::move(file)));
  return std::unique_ptr<Reader>(new Reader(std::move(f), nullptr));
}

Result<std::unique_ptr<Reader>> Reader::open(io::MappedFile file) {
  auto owner = std::make_shared<const io::MappedFile>(std::move(file));
  const auto bytes = owner->bytes();
  TBX_TRY(auto f, columnar::ipc::FileReader::open(columnar::Buffer{owner, bytes.data(), bytes.size()}));
  return std::unique_ptr<Reader>(new Reader(std::move(f), std::move(owner)));
}

Reader::Reader(columnar::ipc::FileReader file, std::shared_ptr<const io::MappedFile> mapping)
    : file_(std::move(file)),
      mapping_(std::move(mapping)),
      row_type_(columnar::DataType::struct_(file_.schema()->fields)),
      decoder_(*row_type_) {}

void Reader::drop_batch() {
  batch_.reset();
  decoder_.bind(nullptr);
  if (!mapping_) return;
  // Reading them again (a reset, a dictionary in these pages) faults them back in.
  const auto& block = file_.record_batch_block(batch_index_);
  const auto begin = static_cast<std::uint64_t>(block.offset);
  mapping_->release(begin, begin + static_cast<std::uint64_t>(block.meta_length) + static_cast<std::uint64_t>(block.body_length));
}

Result<bool> Reader::next(tbx::reader::Value& out) {
  for (;;) {
    if (batch_ && batch_row_ < batch_->length()) {
      if (auto r = decoder_.get_bound_into(batch_row_++, out); !r) {
        drop_batch();
        return std::move(r).error();
      }
      return true;
    }
    if (batch_) drop_batch();
    if (next_batch_ >= file_.num_record_batches() || row_type_->num_fields() == 0) return false;
    batch_index_ = next_batch_++;
    TBX_TRY(columnar::RecordBatch batch, file_.read_record_batch(batch_index_));
    batch_ = columnar::batch_to_struct(batch);
    decoder_.bind(batch_);
    batch_row_ = 0;
  }
}

Result<tbx::reader::DataType> Reader::infer_schema() { return datatype_from_arrow(*row_type_); }

void Reader::reset() {
  next_batch_ = 0;
  batch_.reset();
  decoder_.bind(nullptr);
  batch_row_ = 0;
}

}  // namespace tbx::arrow::reader
