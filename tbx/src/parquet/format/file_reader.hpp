// Reading a Parquet file held in memory: the footer, the schema, and the rows as Arrow record
// batches of at most a given number of rows (a batch never spans two row groups).
//
// Every offset, length and count taken from the file is checked before it is used; decoding
// stops with an error at the first inconsistency. The bytes of a batch are bounded (see
// kMaxBatchBytes) so that a small file cannot make the reader allocate without limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "columnar/array.hpp"
#include "error/error.hpp"
#include "parquet/format/encoding.hpp"
#include "parquet/format/metadata.hpp"
#include "parquet/format/schema.hpp"

namespace tbx::parquet::format {

// Decoded bytes one column may produce for one batch.
inline constexpr std::size_t kMaxBatchBytes = std::size_t{1} << 30;
// Level entries one column may produce for one batch.
inline constexpr std::size_t kMaxBatchLevels = std::size_t{1} << 27;

// The levels and non-null values of one leaf column for a run of records.
struct LeafBatch {
  std::vector<std::int16_t> def;  // empty when the column's max definition level is 0
  std::vector<std::int16_t> rep;  // empty when its max repetition level is 0
  ValueBuffer values;
  std::size_t entries = 0;
};

class ColumnChunkReader;

class FileReader {
 public:
  // Reads and checks the footer and the schema.
  static Result<FileReader> open(columnar::Buffer file);

  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;
  ~FileReader();

  const FileMetaData& metadata() const { return *meta_; }
  const FileSchema& schema() const { return *schema_; }
  const std::shared_ptr<const columnar::Schema>& arrow_schema() const { return arrow_schema_; }

  // The next batch of at most max_rows rows, or nullopt after the last row group.
  Result<std::optional<columnar::RecordBatch>> next_batch(std::int64_t max_rows);
  // Back to the first row group.
  void rewind();

 private:
  FileReader() = default;
  Result<void> start_row_group(std::size_t index);
  Result<columnar::ArrayPtr> assemble(const ColumnNode& node);

  columnar::Buffer file_;
  std::unique_ptr<FileMetaData> meta_;
  std::unique_ptr<FileSchema> schema_;
  std::shared_ptr<const columnar::Schema> arrow_schema_;
  std::size_t next_group_ = 0;
  std::int64_t rows_left_ = 0;  // in the current row group
  std::vector<std::unique_ptr<ColumnChunkReader>> columns_;
  std::vector<LeafBatch> batch_;
};

}  // namespace tbx::parquet::format
