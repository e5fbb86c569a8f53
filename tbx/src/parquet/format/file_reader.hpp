// Reading a Parquet file: the footer, the schema, and the rows as Arrow record batches of at most
// a given number of rows (a batch never spans two row groups). The file is held in memory, or is
// an open file whose footer and column chunks are read with pread into buffers of the reader's
// own (a file cut shorter meanwhile then gives an error, where a mapping would raise SIGBUS).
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

// What one column's pages are decompressed and its dictionary decoded into, kept from one row
// group to the next so that each row group does not fault in fresh memory for them.
struct PageBuffers {
  std::vector<std::uint8_t> dict_page, page, levels;
  ValueBuffer dict;
};

// Vectors lent to the arrays of batches, each taken again once no array holds it.
class BufferPool {
 public:
  // A vector that no array holds (emptied, its capacity kept, best fitting `want` bytes), or a
  // new one.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t want);
  // The bytes of `v` as a buffer; `v` is left empty with the capacity of a vector taken.
  columnar::Buffer hand_over(std::vector<std::uint8_t>& v);

 private:
  static constexpr std::size_t kMaxVectors = 1024;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> vectors_;
};

class FileReader {
 public:
  // Reads and checks the footer and the schema.
  static Result<FileReader> open(columnar::Buffer file);
  // The same over the first `size` bytes of the file open as `fd`, which `owner` keeps open.
  static Result<FileReader> open(int fd, std::uint64_t size, std::shared_ptr<const void> owner);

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
  // Whether the common leaves take their fast path (see flat_leaf_array); tests compare both.
  void set_fast_paths(bool on) { fast_paths_ = on; }

 private:
  FileReader();
  Result<void> read_footer();
  // Bytes [offset, offset + n) of the file, which must lie within it: in place in memory, or
  // read into `buf`.
  Result<std::string_view> bytes_at(std::uint64_t offset, std::size_t n, std::vector<std::uint8_t>& buf) const;
  Result<void> start_row_group(std::size_t index);
  Result<columnar::ArrayPtr> assemble(const ColumnNode& node);

  columnar::Buffer file_;  // the bytes in memory, or (data null) the owner of fd_
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::vector<std::uint8_t>> chunk_bytes_;  // read from fd_: the open row group's column chunks
  std::unique_ptr<FileMetaData> meta_;
  std::unique_ptr<FileSchema> schema_;
  std::shared_ptr<const columnar::Schema> arrow_schema_;
  std::size_t next_group_ = 0;
  std::int64_t rows_left_ = 0;  // in the current row group
  std::vector<std::unique_ptr<ColumnChunkReader>> columns_;
  std::vector<PageBuffers> page_buffers_;  // one per leaf, for columns_
  std::vector<LeafBatch> batch_;
  std::unique_ptr<BufferPool> pool_;
  bool fast_paths_ = true;
};

}  // namespace tbx::parquet::format
