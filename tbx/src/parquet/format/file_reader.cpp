/*
 * Reads a Parquet file into record batches. read_footer (run by both open calls) takes the
 * metadata length and magic from the last 8 bytes, then parses the metadata and builds the schema.
 * next_batch starts row groups in order through start_row_group, which gives each leaf column a
 * ColumnChunkReader. Each reader walks its chunk's pages, decodes repetition and definition levels
 * a block at a time and decodes values to match, filling one LeafBatch per leaf. assemble then
 * turns each top-level column's levels and values into a columnar array, through flat_leaf_array
 * and the BufferPool for plain leaves and leaf_array otherwise; rewind sends the next batch back
 * to row group 0.
 */
#include "parquet/format/file_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "io/byte_cursor.hpp"
#include "parquet/format/codec.hpp"
#include "parquet/format/thrift.hpp"

namespace tbx::parquet::format {

using columnar::Array;
using columnar::ArrayPtr;
using columnar::Buffer;
using columnar::TypeId;

namespace {
// Every error for metadata that breaks the format gets the same prefix.
Error spec_error(const std::string& what) { return format_error("File out of specification: " + what); }

// How many of the n levels at `levels` reach `level` (the defined entries, for a column's maximum
// definition level). In blocks of 16, which the compiler lays out as vector operations.
std::size_t count_reaching(const std::int16_t* levels, std::size_t n, std::int16_t level) {
  // The inner block sums at most 16 comparisons, so an unsigned counter cannot overflow; levels
  // {2, 1, 2} with level 2 give 2.
  std::size_t count = 0, i = 0;
  for (; i + 16 <= n; i += 16) {
    unsigned block = 0;
    for (std::size_t j = 0; j < 16; ++j) block += levels[i + j] >= level;
    count += block;
  }
  // The entries past the last whole block: for n = 20 that is one block of 16, then 4 taken one by
  // one.
  for (; i < n; ++i) count += levels[i] >= level;
  return count;
}

// n copies of `level` at `levels`, in blocks of 16 as above.
void fill_levels(std::int16_t* levels, std::size_t n, std::int16_t level) {
  // Same split as count_reaching: whole blocks of 16 first, then the remainder singly.
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (std::size_t j = 0; j < 16; ++j) levels[i + j] = level;
  for (; i < n; ++i) levels[i] = level;
}
}  // namespace

// ---------------------------------------------------------------- one column chunk

class ColumnChunkReader {
 public:
  // The reader keeps references to the leaf and to this column's PageBuffers, so both must outlive
  // it; the buffers' memory is reused from one row group to the next.
  ColumnChunkReader(std::string_view chunk, Codec codec, const LeafColumn& leaf, PageBuffers& buffers)
      : chunk_(chunk),
        codec_(codec),
        leaf_(leaf),
        dict_(buffers.dict),
        dict_page_(buffers.dict_page),
        page_(buffers.page),
        levels_(buffers.levels) {
    // The dictionary buffer may still hold the previous row group's dictionary; its type and width
    // are set so that PLAIN decoding of a dictionary page appends values in this leaf's layout.
    dict_.clear();
    dict_.type = leaf.type;
    dict_.width = physical_width(leaf.type, leaf.type_length);
  }

  // Appends the levels and values of up to n records to `out`; `read` receives how many.
  Result<void> read_records(std::size_t n, LeafBatch& out, std::size_t& read) {
    // Each pass of the loop refills the pending levels when they run out (loading a page first if
    // the current one is used up), consumes pending entries up to the start of record n + 1,
    // copies their levels into `out` and decodes exactly as many values as those entries carry.
    read = 0;
    const bool repeated = leaf_.max_rep > 0;
    // A repeated column's last record ends only where the next one starts or the pages end.
    for (;;) {
      // Only a column without repetition can stop on the count alone. A repeated column keeps
      // going until it sees the repetition level 0 that opens record n + 1, because the last
      // record may go on in the next block or page.
      if (!repeated && read == n) break;
      if (pend_pos_ == pend_len_) {
        if (page_left_ == 0) {
          // When the chunk has no more data pages the loop ends, and `read` may be below n;
          // continue goes back to fill the pending levels from the new page.
          TBX_TRY(bool more, next_page());
          if (!more) break;
          continue;
        }
        TBX_TRY_VOID(fill_pending());
      }
      // Consume pending entries up to the start of record n + 1: without repetition, one
      // entry is one record, and only the defined ones need counting.
      std::size_t i = pend_pos_;
      std::size_t values = 0;
      if (!repeated) {
        // Without repetition each entry is one record, so this takes the smaller of the records
        // still wanted and the entries pending: with n = 5000, read = 0 and 1024 pending, all 1024
        // are taken and the loop goes on.
        i += std::min(n - read, pend_len_ - pend_pos_);
        read += i - pend_pos_;
        if (leaf_.max_def == 0) {
          values = i - pend_pos_;
        } else {
          // Null entries have no value in the value stream, so only the entries at the maximum
          // definition level are counted for decoding.
          values = count_reaching(def_buf_ + pend_pos_, i - pend_pos_, leaf_.max_def);
        }
      }
      // Repetition level 0 opens a record. With levels 0, 1, 1, 0 and n = 1, the first 0 makes
      // read 1, the 1s stay in that record, and the second 0 stops the loop at i = 3, so three
      // entries are consumed and the fourth stays pending.
      for (; repeated && i < pend_len_; ++i) {
        if (rep_buf_[i] == 0) {
          if (read == n) break;
          ++read;
        } else if (read == 0) {
          return format_error("Column '" + leaf_.path + "' continues a record that never started");
        }
        if (leaf_.max_def == 0 || def_buf_[i] == leaf_.max_def) ++values;
      }
      const std::size_t m = i - pend_pos_;
      // Checked before anything is appended, so a batch that hits the limit gets no partial
      // entries.
      if (out.entries + m > kMaxBatchLevels) return batch_limit_error();
      if (leaf_.max_def > 0) out.def.insert(out.def.end(), def_buf_ + pend_pos_, def_buf_ + i);
      if (repeated) out.rep.insert(out.rep.end(), rep_buf_ + pend_pos_, rep_buf_ + i);
      out.entries += m;
      // The value decoder is advanced by exactly the defined entries consumed, which keeps the
      // value stream in step with the levels.
      if (values > 0) TBX_TRY_VOID(values_->decode(values, out.values));
      pend_pos_ = i;
      // A break here means i sits on the level-0 entry of the next record; it stays pending for
      // the next call.
      if (i < pend_len_) break;  // stopped at the next record
    }
    return ok();
  }

 private:
  // Entries decoded per refill; this also sizes rep_buf_, def_buf_ and scratch_.
  static constexpr std::size_t kPending = 1024;

  Result<void> fill_pending() {
    // At most 1024 entries, and never more than the page has left.
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(page_left_, kPending));
    if (leaf_.max_rep > 0) {
      // Levels are decoded as 32-bit values into scratch_, then range-checked and narrowed into
      // the 16-bit buffers.
      TBX_TRY_VOID(rep_dec_.get(scratch_, m));
      for (std::size_t i = 0; i < m; ++i) {
        // Rejecting values above max_rep also makes sure the narrowing cast below cannot change a
        // value, since max_rep itself is a 16-bit level.
        if (scratch_[i] > static_cast<std::uint32_t>(leaf_.max_rep)) return format_error("Repetition level out of range in '" + leaf_.path + "'");
        rep_buf_[i] = static_cast<std::int16_t>(scratch_[i]);
      }
    }
    if (leaf_.max_def > 0) {
      // Most entries of most columns are defined, in long runs: those are laid out directly.
      std::size_t k = 0;
      // Runs of the maximum level are taken by skip_run_of and filled in directly without decoding
      // each value. The loop stops when m entries are filled or the next value is not in such a
      // run; the rest of the block is then decoded one value at a time.
      while (k < m) {
        TBX_TRY(const std::size_t run, def_dec_.skip_run_of(static_cast<std::uint32_t>(leaf_.max_def), m - k));
        if (run == 0) break;
        fill_levels(def_buf_ + k, run, leaf_.max_def);
        k += run;
      }
      TBX_TRY_VOID(def_dec_.get(scratch_, m - k));
      for (std::size_t i = 0; i < m - k; ++i) {
        if (scratch_[i] > static_cast<std::uint32_t>(leaf_.max_def)) return format_error("Definition level out of range in '" + leaf_.path + "'");
        def_buf_[k + i] = static_cast<std::int16_t>(scratch_[i]);
      }
    }
    // The new block replaces the old one, which read_records has fully consumed by now, and
    // page_left_ drops by the entries taken.
    pend_pos_ = 0;
    pend_len_ = m;
    page_left_ -= m;
    return ok();
  }

  // RLE levels of a v1 page, with their 4-byte length prefix; advances `data`.
  Result<RleDecoder> v1_levels(std::string_view& data, Encoding encoding, std::int16_t max_level) {
    // Only the RLE hybrid is accepted for v1 levels; any other level encoding is an error.
    if (encoding != Encoding::Rle) return format_error("Unsupported level encoding " + std::to_string(static_cast<int>(encoding)));
    if (data.size() < 4) return format_error("Page ends inside its levels");
    std::uint32_t len;
    std::memcpy(&len, data.data(), 4);
    // Compared against size - 4 rather than 4 + len against size, so a huge len cannot wrap the
    // sum: with 10 bytes of data, len 7 exceeds the 6 available and is rejected.
    if (len > data.size() - 4) return format_error("Level data longer than its page");
    // Width from the largest level: max_level 1 needs 1 bit, 3 needs 2, 4 needs 3.
    RleDecoder d(data.substr(4, len), bit_width_of(static_cast<std::uint64_t>(max_level)));
    // Advancing `data` is what lets the caller read repetition levels, then definition levels,
    // then values from one buffer, so the calls must come in that order.
    data.remove_prefix(4 + len);
    return d;
  }

  // Loads the next data page (reading a dictionary page on the way); false at the end.
  Result<bool> next_page() {
    // Loops until a data page with at least one entry is loaded or the chunk runs out; dictionary
    // pages, empty data pages and other page kinds are passed over.
    for (;;) {
      if (pos_ >= chunk_.size()) return false;
      std::size_t header_size = 0;
      // header_size receives the bytes the header took, so pos_ then points at the page body.
      TBX_TRY(PageHeader h, parse_page_header(chunk_.substr(pos_), header_size));
      pos_ += header_size;
      // Negative sizes are refused before they are cast to size_t, and the body must fit in what
      // is left of the chunk.
      if (h.compressed_page_size < 0 || h.uncompressed_page_size < 0 ||
          static_cast<std::size_t>(h.compressed_page_size) > chunk_.size() - pos_)
        return format_error("Page of column '" + leaf_.path + "' is longer than its column chunk");
      const std::string_view body = chunk_.substr(pos_, static_cast<std::size_t>(h.compressed_page_size));
      pos_ += body.size();
      const auto usize = static_cast<std::size_t>(h.uncompressed_page_size);
      switch (h.type) {
        case PageType::DictionaryPage: {
          if (!h.dictionary_page) return format_error("Dictionary page without its header");
          // A chunk may carry only one dictionary; a second would replace the values that earlier
          // indices refer to.
          if (has_dict_) return format_error("Second dictionary page in column '" + leaf_.path + "'");
          const Encoding e = h.dictionary_page->encoding;
          if (e != Encoding::Plain && e != Encoding::PlainDictionary) return format_error("Unsupported dictionary page encoding");
          if (h.dictionary_page->num_values < 0) return format_error("Negative dictionary size");
          // The dictionary page's bytes go to their own buffer, apart from the data page buffer.
          TBX_TRY(const std::string_view dict_bytes, page_bytes(codec_, body, usize, dict_page_));
          PlainDecoderHolder plain;
          TBX_TRY(plain.d, make_value_decoder(Encoding::Plain, leaf_.type, leaf_.type_length, dict_bytes,
                                              static_cast<std::size_t>(h.dictionary_page->num_values), nullptr));
          dict_.clear();
          // The whole dictionary is decoded at once, num_values entries, into dict_, which later
          // data pages' decoders read from.
          TBX_TRY_VOID(plain.d->decode(static_cast<std::size_t>(h.dictionary_page->num_values), dict_));
          has_dict_ = true;
          continue;
        }
        case PageType::DataPage: {
          if (!h.data_page) return format_error("Data page without its header");
          const DataPageHeader& d = *h.data_page;
          if (d.num_values < 0) return format_error("Negative value count in a data page");
          // In a v1 page the levels and values are compressed together, so the body is
          // decompressed whole before the levels are split off.
          TBX_TRY(std::string_view data, page_bytes(codec_, body, usize, page_));
          if (leaf_.max_rep > 0) {
            TBX_TRY(rep_dec_, v1_levels(data, d.repetition_level_encoding, leaf_.max_rep));
          }
          if (leaf_.max_def > 0) {
            TBX_TRY(def_dec_, v1_levels(data, d.definition_level_encoding, leaf_.max_def));
          }
          // The value decoder gets only what is left after the level sections, and the dictionary
          // once one has been read.
          TBX_TRY(values_, make_value_decoder(d.encoding, leaf_.type, leaf_.type_length, data,
                                              static_cast<std::size_t>(d.num_values), has_dict_ ? &dict_ : nullptr));
          // num_values counts level entries, nulls included; a page with none has nothing to read
          // and the loop moves on.
          page_left_ = static_cast<std::uint64_t>(d.num_values);
          pend_pos_ = pend_len_ = 0;
          if (page_left_ == 0) continue;
          return true;
        }
        case PageType::DataPageV2: {
          if (!h.data_page_v2) return format_error("Data page without its header");
          const DataPageHeaderV2& d = *h.data_page_v2;
          if (d.num_values < 0 || d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0)
            return format_error("Negative count in a data page");
          const auto rep_len = static_cast<std::size_t>(d.repetition_levels_byte_length);
          const auto def_len = static_cast<std::size_t>(d.definition_levels_byte_length);
          // Checked in this order so that no subtraction underflows and no sum exceeds the page:
          // repetition within the body, definition within what remains, and both within the
          // uncompressed size.
          if (rep_len > body.size() || def_len > body.size() - rep_len || rep_len + def_len > usize)
            return format_error("Level data longer than its page");
          // Levels are never compressed in v2 pages; they must outlive the decoders.
          levels_.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(rep_len + def_len));
          const std::string_view levels(reinterpret_cast<const char*>(levels_.data()), levels_.size());
          const std::string_view values = body.substr(rep_len + def_len);
          // Cannot underflow: the check above keeps rep_len + def_len within usize.
          const std::size_t values_size = usize - rep_len - def_len;
          // A page of nulls alone may have no value bytes at all: nothing to decompress.
          std::string_view value_bytes;
          // Decompression is skipped only when there are no value bytes and none are expected.
          if (!values.empty() || values_size != 0) {
            // A page marked as not compressed is read as stored, so its value bytes must then be
            // exactly values_size long.
            TBX_TRY(value_bytes, page_bytes(d.is_compressed ? codec_ : Codec::Uncompressed, values, values_size, page_));
          }
          // v2 levels carry no length prefix; their lengths come from the header, so the decoders
          // are made directly over their sections.
          if (leaf_.max_rep > 0) rep_dec_ = RleDecoder(levels.substr(0, rep_len), bit_width_of(static_cast<std::uint64_t>(leaf_.max_rep)));
          if (leaf_.max_def > 0)
            def_dec_ = RleDecoder(levels.substr(rep_len, def_len), bit_width_of(static_cast<std::uint64_t>(leaf_.max_def)));
          TBX_TRY(values_, make_value_decoder(d.encoding, leaf_.type, leaf_.type_length, value_bytes,
                                              static_cast<std::size_t>(d.num_values), has_dict_ ? &dict_ : nullptr));
          page_left_ = static_cast<std::uint64_t>(d.num_values);
          pend_pos_ = pend_len_ = 0;
          if (page_left_ == 0) continue;
          return true;
        }
        default: continue;  // index pages and pages of kinds unknown to us carry no values
      }
    }
  }

  // A page's bytes once decompressed into `buf`; in place in the chunk when stored as they are.
  static Result<std::string_view> page_bytes(Codec codec, std::string_view body, std::size_t size, std::vector<std::uint8_t>& buf) {
    // Stored pages are not copied: the view points into the chunk, and its size must match the
    // header exactly.
    if (codec == Codec::Uncompressed) {
      if (body.size() != size) return format_error("Uncompressed page size differs from its data");
      return body;
    }
    // The returned view points into `buf`, so it stays valid only until `buf` is decompressed into
    // again.
    TBX_TRY_VOID(decompress(codec, body, size, buf));
    return std::string_view(reinterpret_cast<const char*>(buf.data()), size);
  }

  struct PlainDecoderHolder {
    std::unique_ptr<ValueDecoder> d;
  };

  std::string_view chunk_;
  Codec codec_;
  const LeafColumn& leaf_;
  // Offset in chunk_ of the next page header.
  std::size_t pos_ = 0;
  // These four reference the column's PageBuffers, kept by the file reader across row groups.
  ValueBuffer& dict_;
  std::vector<std::uint8_t>& dict_page_;
  std::vector<std::uint8_t>& page_;
  std::vector<std::uint8_t>& levels_;
  // Set once a dictionary page is read; data pages read after it get &dict_.
  bool has_dict_ = false;
  RleDecoder rep_dec_, def_dec_;
  std::unique_ptr<ValueDecoder> values_;
  // Level entries of the current page not yet moved into the pending buffers.
  std::uint64_t page_left_ = 0;
  // The pending block: pend_len_ entries, of which pend_pos_ is the first unconsumed; only the
  // buffers of levels the leaf has are filled.
  std::int16_t rep_buf_[kPending];
  std::int16_t def_buf_[kPending];
  std::uint32_t scratch_[kPending];
  std::size_t pend_pos_ = 0, pend_len_ = 0;
};

// ---------------------------------------------------------------- the file

FileReader::FileReader() : pool_(std::make_unique<BufferPool>()) {}
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

// Opening from memory: bytes_at serves views into `file`, so nothing is copied.
Result<FileReader> FileReader::open(Buffer file) {
  FileReader r;
  r.size_ = file.size;
  r.file_ = std::move(file);
  TBX_TRY_VOID(r.read_footer());
  return r;
}

// Opening from a descriptor: bytes are read on demand at their offsets, and `owner` is kept in
// file_ alongside the reader.
Result<FileReader> FileReader::open(int fd, std::uint64_t size, std::shared_ptr<const void> owner) {
  FileReader r;
  r.fd_ = fd;
  r.size_ = size;
  r.file_.owner = std::move(owner);
  TBX_TRY_VOID(r.read_footer());
  return r;
}

// No bounds check happens here: read_footer and start_row_group check their offsets against the
// file size before calling. From memory the view points into the file buffer; from a descriptor it
// points into `buf`.
Result<std::string_view> FileReader::bytes_at(std::uint64_t offset, std::size_t n, std::vector<std::uint8_t>& buf) const {
  if (fd_ < 0) return std::string_view(reinterpret_cast<const char*>(file_.data) + offset, n);
  // Grown, never shrunk: a buffer reused for the next row group is not cleared again.
  grow_buffer(buf, n);
  // The n bytes are read at `offset`, and a short read is an error.
  TBX_TRY_VOID(io::read_exactly(fd_, reinterpret_cast<char*>(buf.data()), n, offset));
  return std::string_view(reinterpret_cast<const char*>(buf.data()), n);
}

// The file ends with a 4-byte metadata length and a 4-byte magic; the metadata lies just before
// them.
Result<void> FileReader::read_footer() {
  const std::uint64_t size = size_;
  // 12 bytes are the leading 4-byte magic plus the trailing length and magic.
  if (size < 12) return spec_error("A parquet file must containt a header and footer with at least 12 bytes");
  std::vector<std::uint8_t> buf;
  TBX_TRY(std::string_view tail, bytes_at(size - 8, 8, buf));
  // The PARE magic marks a file whose footer is encrypted, which is refused before any metadata is
  // parsed.
  if (std::memcmp(tail.data() + 4, "PARE", 4) == 0) return format_error("Encrypted Parquet files are not supported");
  if (std::memcmp(tail.data() + 4, "PAR1", 4) != 0) return spec_error("The file must end with PAR1");
  std::uint32_t meta_len;
  std::memcpy(&meta_len, tail.data(), 4);
  // The metadata must leave room for the leading magic: in a 100-byte file a length of 88 is
  // accepted and 89 is rejected.
  if (meta_len > size - 12)
    return spec_error("Reported metadata length of " + std::to_string(meta_len) + " + 8 byte footer, but file is only " +
                      std::to_string(size) + " bytes");
  // The same buffer is reused; the 8-byte tail is no longer needed.
  TBX_TRY(std::string_view footer, bytes_at(size - 8 - meta_len, meta_len, buf));
  TBX_TRY(FileMetaData meta, parse_file_metadata(footer));
  if (meta.encrypted) return format_error("Encrypted Parquet files are not supported");
  TBX_TRY(FileSchema schema, build_file_schema(meta));
  meta_ = std::make_unique<FileMetaData>(std::move(meta));
  schema_ = std::make_unique<FileSchema>(std::move(schema));
  // One shared schema, handed to every batch.
  arrow_schema_ = std::make_shared<const columnar::Schema>(schema_->arrow);
  return ok();
}

// Dropping the chunk readers and the remaining row count makes the next next_batch start over at
// row group 0.
void FileReader::rewind() {
  next_group_ = 0;
  rows_left_ = 0;
  columns_.clear();
}

// Checks the row group against the schema, then reads each column chunk's bytes and makes its
// reader; the per-column byte and page buffers are reused from earlier row groups.
Result<void> FileReader::start_row_group(std::size_t index) {
  const RowGroup& g = meta_->row_groups[index];
  const auto& leaves = schema_->leaves;
  if (g.num_rows < 0) return spec_error("negative row count in row group " + std::to_string(index));
  if (g.columns.size() != leaves.size())
    return spec_error("row group " + std::to_string(index) + " has " + std::to_string(g.columns.size()) + " columns, the schema " +
                      std::to_string(leaves.size()));
  // The old readers hold references into page_buffers_, so they go before the vectors are resized,
  // which may move their elements.
  columns_.clear();
  chunk_bytes_.resize(leaves.size());
  page_buffers_.resize(leaves.size());
  for (std::size_t c = 0; c < leaves.size(); ++c) {
    const ColumnChunk& chunk = g.columns[c];
    if (chunk.file_path) return format_error("Column chunks in other files are not supported");
    if (!chunk.meta_data) return spec_error("column chunk without metadata");
    const ColumnMetaData& md = *chunk.meta_data;
    if (md.type != leaves[c].type) return spec_error("column chunk type differs from the schema of '" + leaves[c].path + "'");
    // A chunk starts at its dictionary page when that comes first; a dictionary offset of 0 or one
    // past the data page offset is ignored.
    std::int64_t start = md.data_page_offset;
    if (md.dictionary_page_offset && *md.dictionary_page_offset > 0 && *md.dictionary_page_offset < start)
      start = *md.dictionary_page_offset;
    const auto file_size = static_cast<std::int64_t>(size_);
    // In signed arithmetic and as a subtraction, so a start near the end of the file cannot make
    // the sum overflow.
    if (start < 0 || md.total_compressed_size < 0 || start > file_size || md.total_compressed_size > file_size - start)
      return spec_error("column chunk of '" + leaves[c].path + "' lies outside the file");
    TBX_TRY(const std::string_view bytes, bytes_at(static_cast<std::uint64_t>(start), static_cast<std::size_t>(md.total_compressed_size),
                                                   chunk_bytes_[c]));
    // The chunk bytes stay in chunk_bytes_[c] (or in the file buffer), which the reader views for
    // as long as the row group lasts.
    columns_.push_back(std::make_unique<ColumnChunkReader>(bytes, md.codec, leaves[c], page_buffers_[c]));
  }
  rows_left_ = g.num_rows;
  return ok();
}

Result<std::optional<columnar::RecordBatch>> FileReader::next_batch(std::int64_t max_rows) {
  // A file without columns has no rows to give.
  if (schema_->columns.empty()) return std::optional<columnar::RecordBatch>();
  // A loop rather than a test, so row groups of zero rows are passed over.
  while (rows_left_ == 0) {
    if (next_group_ >= meta_->row_groups.size()) return std::optional<columnar::RecordBatch>();
    TBX_TRY_VOID(start_row_group(next_group_++));
  }
  // Never more rows than the row group has left.
  const std::int64_t n = std::min(max_rows, rows_left_);
  batch_.resize(columns_.size());
  // Every leaf must yield exactly n records; the batch buffers are cleared and reused rather than
  // reallocated.
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    LeafBatch& b = batch_[c];
    b.def.clear();
    b.rep.clear();
    b.values.type = schema_->leaves[c].type;
    b.values.width = physical_width(b.values.type, schema_->leaves[c].type_length);
    b.values.clear();
    // Caps the decoded bytes each leaf may add to this batch.
    b.values.byte_limit = kMaxBatchBytes;
    b.entries = 0;
    std::size_t read = 0;
    TBX_TRY_VOID(columns_[c]->read_records(static_cast<std::size_t>(n), b, read));
    if (read != static_cast<std::size_t>(n))
      return spec_error("column '" + schema_->leaves[c].path + "' holds fewer rows than its row group");
  }
  rows_left_ -= n;
  columnar::RecordBatch out;
  out.schema = arrow_schema_;
  out.length = n;
  // Each top-level column is assembled from its leaves' batches, then checked for length and
  // validated.
  for (const ColumnNode& node : schema_->columns) {
    TBX_TRY(ArrayPtr a, assemble(node));
    if (a->length() != n) return spec_error("column '" + node.field.name + "' has a different row count");
    if (auto v = columnar::validate(*a); !v) return format_error(v.error().message());
    out.columns.push_back(std::move(a));
  }
  return std::optional<columnar::RecordBatch>(std::move(out));
}

// ---------------------------------------------------------------- levels to arrays

namespace {

// d and r read 0 for a leaf without definition or repetition levels. An entry is a slot of node n
// when it repeats no deeper than n's context and is defined at least to it: with ctx_rep 1 and
// ctx_def 2, (r 1, d 3) is a slot, (r 2, d 3) and (r 0, d 1) are not.
struct Levels {
  const LeafBatch& b;
  std::int16_t d(std::size_t i) const { return b.def.empty() ? 0 : b.def[i]; }
  std::int16_t r(std::size_t i) const { return b.rep.empty() ? 0 : b.rep[i]; }
  bool slot(std::size_t i, const ColumnNode& n) const { return r(i) <= n.ctx_rep && d(i) >= n.ctx_def; }
};

// A validity bitmap over slots; empty when every slot is valid.
struct Bitmap {
  std::vector<std::uint8_t> bits;
  std::int64_t length = 0;
  std::int64_t nulls = 0;
  // A byte is added at every eighth slot: the ninth push, at length 8, adds a second byte and sets
  // its bit 0 when valid.
  void push(bool valid) {
    if ((length & 7) == 0) bits.push_back(0);
    if (valid)
      bits.back() |= static_cast<std::uint8_t>(1u << (length & 7));
    else
      ++nulls;
    ++length;
  }
  // Moves the bits out, so the bitmap is spent; with no nulls the buffer is empty.
  Buffer take() { return nulls ? Buffer::from_vector(std::move(bits)) : Buffer{}; }
};

Error inconsistent(const ColumnNode& n) { return format_error("Inconsistent levels in column '" + n.field.name + "'"); }

template <class T>
Buffer scatter_fixed(const std::vector<T>& dense, const Bitmap& valid, std::int64_t len) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len) * sizeof(T));
  std::size_t k = 0;
  for (std::int64_t i = 0; i < len; ++i)
    if (!valid.nulls || columnar::get_bit(valid.bits.data(), i)) std::memcpy(out.data() + i * sizeof(T), &dense[k++], sizeof(T));
  return Buffer::from_vector(std::move(out));
}

// Nanoseconds of the day and a Julian day (2440588 is 1970-01-01) as epoch milliseconds, which
// reach far beyond what 64 bits of nanoseconds can count (past 2262); truncated toward zero, as
// nanosecond timestamps are.
Result<std::int64_t> int96_to_millis(const std::uint8_t* p) {
  std::uint64_t nanos;
  std::uint32_t days;
  std::memcpy(&nanos, p, 8);
  std::memcpy(&days, p + 8, 4);
  // Days before 1970 give a negative day, and so a negative result.
  const std::int64_t day = static_cast<std::int64_t>(days) - 2440588;
  std::int64_t ms;
  // Both steps are overflow-checked, so out-of-range days are an error rather than a wrapped
  // value.
  if (__builtin_mul_overflow(day, std::int64_t{86400000}, &ms) ||
      __builtin_add_overflow(ms, static_cast<std::int64_t>(nanos / 1000000), &ms))
    return format_error("INT96 timestamp out of range");
  // Division rounds down toward zero on the positive nanos, which for negative results lands below
  // the true value: day -1 with 1.5 ms of nanos gives -86399999, which this raises to -86399998,
  // truncated toward zero.
  if (ms < 0 && nanos % 1000000 != 0) ++ms;
  return ms;
}

// A big-endian two's-complement integer of n bytes as `width` little-endian bytes.
void decimal_le(const std::uint8_t* be, std::size_t n, std::uint8_t* out, std::size_t width) {
  // The sign comes from the top bit of the first (most significant) byte; an empty value counts as
  // zero.
  const bool negative = n > 0 && (be[0] & 0x80);
  // Filling first sign-extends: be {0xFF, 0x85} at width 16 gives out[0] = 0x85, out[1] = 0xFF and
  // fourteen more 0xFF. When n exceeds width, only the low `width` bytes are kept.
  std::memset(out, negative ? 0xff : 0x00, width);
  for (std::size_t i = 0; i < n && i < width; ++i) out[i] = be[n - 1 - i];
}

// The general leaf path. Each entry defined at least to ctx_def is a slot of this leaf, valid when
// it reaches max_def; values, dense in decode order, are then laid into the valid slots after the
// conversion the node names.
Result<ArrayPtr> leaf_array(const ColumnNode& n, const LeafBatch& b) {
  const Levels lv{b};
  const std::int16_t ctx_def = n.ctx_def, max_def = n.def_level;
  Bitmap valid;
  for (std::size_t i = 0; i < b.entries; ++i) {
    if (lv.d(i) < ctx_def) continue;
    valid.push(lv.d(i) >= max_def);
  }
  const std::int64_t len = valid.length;
  const std::size_t present = static_cast<std::size_t>(len - valid.nulls);
  const ValueBuffer& v = b.values;
  // One decoded value per valid slot, or the levels and values disagree.
  if (v.size() != present) return inconsistent(n);
  const columnar::TypePtr& type = n.field.type;
  // A validity buffer and one value buffer; `valid` is spent by take, so each branch builds at
  // most one array.
  auto fixed = [&](std::vector<std::uint8_t> values) {
    return std::make_shared<Array>(type, len, 0, valid.nulls, std::vector<Buffer>{valid.take(), Buffer::from_vector(std::move(values))});
  };
  // Dense values of width w laid into slots.
  auto spread = [&](const std::uint8_t* dense, std::size_t w) {
    // Without nulls the dense values are the slots as they are; with nulls each valid slot takes
    // the next dense value and null slots stay zero.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len) * w);
    if (!valid.nulls) {
      if (!out.empty()) std::memcpy(out.data(), dense, out.size());
    } else {
      std::size_t k = 0;
      for (std::int64_t i = 0; i < len; ++i)
        if (columnar::get_bit(valid.bits.data(), i)) std::memcpy(out.data() + static_cast<std::size_t>(i) * w, dense + (k++) * w, w);
    }
    return out;
  };
  switch (n.conversion) {
    // Every slot null, no buffers.
    case LeafConversion::Null: return std::make_shared<Array>(type, len, 0, len, std::vector<Buffer>{});
    // Decoded booleans are one byte each; only valid slots with a nonzero byte get a set bit.
    case LeafConversion::Boolean: {
      std::vector<std::uint8_t> bits(static_cast<std::size_t>((len + 7) / 8));
      std::size_t k = 0;
      for (std::int64_t i = 0; i < len; ++i)
        if ((!valid.nulls || columnar::get_bit(valid.bits.data(), i)) && v.fixed[k++]) columnar::set_bit(bits.data(), i, true);
      return fixed(std::move(bits));
    }
    case LeafConversion::Int32:
    case LeafConversion::Int64:
    case LeafConversion::Float:
    case LeafConversion::Double:
    case LeafConversion::FixedSizeBinary:
    case LeafConversion::Float16: return fixed(spread(v.fixed.data(), static_cast<std::size_t>(v.width)));
    // These are decoded as 4-byte INT32 values and narrowed by truncating casts to 1 or 2 bytes.
    case LeafConversion::Int8:
    case LeafConversion::UInt8:
    case LeafConversion::Int16:
    case LeafConversion::UInt16: {
      const bool wide = n.conversion == LeafConversion::Int16 || n.conversion == LeafConversion::UInt16;
      std::vector<std::uint8_t> narrow(present * (wide ? 2 : 1));
      for (std::size_t k = 0; k < present; ++k) {
        std::int32_t x;
        std::memcpy(&x, v.fixed.data() + k * 4, 4);
        if (wide) {
          const auto y = static_cast<std::uint16_t>(x);
          std::memcpy(narrow.data() + k * 2, &y, 2);
        } else {
          narrow[k] = static_cast<std::uint8_t>(x);
        }
      }
      return fixed(spread(narrow.data(), wide ? 2 : 1));
    }
    // 12 bytes per INT96 value, each converted with its range checked.
    case LeafConversion::Int96Timestamp: {
      std::vector<std::int64_t> ms(present);
      for (std::size_t k = 0; k < present; ++k) {
        TBX_TRY(ms[k], int96_to_millis(v.fixed.data() + k * 12));
      }
      return fixed(spread(reinterpret_cast<const std::uint8_t*>(ms.data()), 8));
    }
    case LeafConversion::Date32ToDate64: {
      std::vector<std::int64_t> ms(present);
      for (std::size_t k = 0; k < present; ++k) {
        std::int32_t days;
        std::memcpy(&days, v.fixed.data() + k * 4, 4);
        // Cannot overflow: any 32-bit day count times 86400000 stays well within 64 bits.
        ms[k] = static_cast<std::int64_t>(days) * 86400000;
      }
      return fixed(spread(reinterpret_cast<const std::uint8_t*>(ms.data()), 8));
    }
    case LeafConversion::DecimalInt32:
    case LeafConversion::DecimalInt64:
    case LeafConversion::DecimalBytes: {
      // The target width comes from the array type. The INT32 and INT64 cases write 16 bytes of a
      // sign-extended 128-bit value after filling the rest with the sign, so they rely on w being
      // at least 16.
      const auto w = static_cast<std::size_t>(type->byte_width());
      std::vector<std::uint8_t> dense(present * w);
      for (std::size_t k = 0; k < present; ++k) {
        std::uint8_t* out = dense.data() + k * w;
        if (n.conversion == LeafConversion::DecimalInt32) {
          std::int32_t x;
          std::memcpy(&x, v.fixed.data() + k * 4, 4);
          const auto wide = static_cast<__int128>(x);
          std::memset(out, x < 0 ? 0xff : 0, w);
          std::memcpy(out, &wide, 16);
        } else if (n.conversion == LeafConversion::DecimalInt64) {
          std::int64_t x;
          std::memcpy(&x, v.fixed.data() + k * 8, 8);
          const auto wide = static_cast<__int128>(x);
          std::memset(out, x < 0 ? 0xff : 0, w);
          std::memcpy(out, &wide, 16);
        } else if (v.type == PhysicalType::ByteArray) {
          const auto s = static_cast<std::size_t>(v.offsets[k]), e = static_cast<std::size_t>(v.offsets[k + 1]);
          decimal_le(v.fixed.data() + s, e - s, out, w);
        } else {
          decimal_le(v.fixed.data() + k * static_cast<std::size_t>(v.width), static_cast<std::size_t>(v.width), out, w);
        }
      }
      return fixed(spread(dense.data(), w));
    }
    case LeafConversion::Utf8:
    case LeafConversion::Binary:
    case LeafConversion::LargeUtf8: {
      const bool large = n.conversion == LeafConversion::LargeUtf8;
      // Offsets of 32 bits cannot address more text than INT32_MAX bytes.
      if (!large && v.fixed.size() > static_cast<std::size_t>(INT32_MAX))
        return format_error("Column '" + n.field.name + "' holds more than 2 GiB of text in one batch");
      // Offsets are rebuilt per slot; a null slot repeats the offset before it and so has zero
      // length. Values "ab" and "c" over slots valid, null, valid give 0, 2, 2, 3.
      std::vector<std::uint8_t> offsets(static_cast<std::size_t>(len + 1) * (large ? 8 : 4));
      std::size_t k = 0;
      for (std::int64_t i = 0; i <= len; ++i) {
        const std::int64_t off = v.offsets[k];
        if (large)
          std::memcpy(offsets.data() + i * 8, &off, 8);
        else {
          const auto o32 = static_cast<std::int32_t>(off);
          std::memcpy(offsets.data() + i * 4, &o32, 4);
        }
        if (i < len && (!valid.nulls || columnar::get_bit(valid.bits.data(), i))) ++k;
      }
      return std::make_shared<Array>(type, len, 0, valid.nulls,
                                     std::vector<Buffer>{valid.take(), Buffer::from_vector(std::move(offsets)),
                                                         Buffer::from_vector(std::vector<std::uint8_t>(v.fixed))});
    }
  }
  // Reached only by a conversion none of the cases name.
  return format_error("Unsupported column conversion");
}

// The common leaf, which leaf_array reads too: one whose every level entry is a slot (no list
// above it, no struct above it that may be null), of fixed-width values, booleans or texts. Its
// values are handed to the array as decoded when no slot is null, and its buffers are vectors of
// the pool, so that a batch reuses the memory of the one before it rather than faulting in new
// pages. Null when the leaf is not of these.
Result<ArrayPtr> flat_leaf_array(const ColumnNode& n, LeafBatch& b, BufferPool& pool) {
  // Only leaves with no repetition and no nullable parent, whose entries are all slots, take this
  // path; null tells the caller to use leaf_array.
  if (!b.rep.empty() || n.ctx_def != 0) return ArrayPtr();
  const bool text = n.conversion == LeafConversion::Utf8 || n.conversion == LeafConversion::Binary;
  switch (n.conversion) {
    case LeafConversion::Boolean:
    case LeafConversion::Int32:
    case LeafConversion::Int64:
    case LeafConversion::Float:
    case LeafConversion::Double:
    case LeafConversion::FixedSizeBinary:
    case LeafConversion::Float16:
    case LeafConversion::Utf8:
    case LeafConversion::Binary: break;
    default: return ArrayPtr();
  }
  ValueBuffer& v = b.values;
  const auto len = static_cast<std::int64_t>(b.entries);
  const std::int16_t* def = b.def.empty() ? nullptr : b.def.data();
  const std::int16_t max_def = n.def_level;
  // Without definition levels every entry holds a value.
  const std::size_t present = def ? count_reaching(def, b.entries, max_def) : b.entries;
  if (v.size() != present) return inconsistent(n);
  const std::int64_t nulls = len - static_cast<std::int64_t>(present);
  Buffer validity;
  if (nulls > 0) {
    auto bits = pool.take(static_cast<std::size_t>((len + 7) / 8));
    bits->assign(static_cast<std::size_t>((len + 7) / 8), 0);
    // nulls > 0 means some entry is below max_def, so definition levels exist and def is not null
    // here.
    for (std::size_t i = 0; i < b.entries; ++i) (*bits)[i >> 3] |= static_cast<std::uint8_t>((def[i] >= max_def) << (i & 7));
    validity = pool.hand_over(*bits);
  }
  const columnar::TypePtr& type = n.field.type;
  // With no nulls def is never read, so it may be null.
  auto is_valid = [&](std::size_t i) { return nulls == 0 || def[i] >= max_def; };
  if (n.conversion == LeafConversion::Boolean) {
    auto bits = pool.take(static_cast<std::size_t>((len + 7) / 8));
    bits->assign(static_cast<std::size_t>((len + 7) / 8), 0);
    std::size_t k = 0;
    for (std::size_t i = 0; i < b.entries; ++i)
      if (is_valid(i)) (*bits)[i >> 3] |= static_cast<std::uint8_t>((v.fixed[k++] & 1) << (i & 7));
    return std::make_shared<Array>(type, len, 0, nulls, std::vector<Buffer>{std::move(validity), pool.hand_over(*bits)});
  }
  if (text) {
    if (v.fixed.size() > static_cast<std::size_t>(INT32_MAX))
      return format_error("Column '" + n.field.name + "' holds more than 2 GiB of text in one batch");
    auto offsets = pool.take(static_cast<std::size_t>(len + 1) * 4);
    offsets->resize(static_cast<std::size_t>(len + 1) * 4);
    auto* o32 = reinterpret_cast<std::int32_t*>(offsets->data());
    if (nulls == 0) {
      // No nulls: the decoded offsets are already one per slot and are only narrowed.
      for (std::size_t i = 0; i <= b.entries; ++i) o32[i] = static_cast<std::int32_t>(v.offsets[i]);
    } else {
      std::size_t k = 0;
      for (std::size_t i = 0; i < b.entries; ++i) {
        // With nulls, as in leaf_array: a null slot repeats the previous offset.
        o32[i] = static_cast<std::int32_t>(v.offsets[k]);
        k += is_valid(i);
      }
      o32[b.entries] = static_cast<std::int32_t>(v.offsets[k]);
    }
    Buffer off = pool.hand_over(*offsets);
    // The decoded text goes to the array without a copy; v.fixed gets a pooled vector back to
    // decode the next batch into.
    Buffer data = pool.hand_over(v.fixed);
    return std::make_shared<Array>(type, len, 0, nulls, std::vector<Buffer>{std::move(validity), std::move(off), std::move(data)});
  }
  const auto w = static_cast<std::size_t>(v.width);
  // No nulls: the decoded bytes are already in slot order and are handed over as they are.
  if (nulls == 0)
    return std::make_shared<Array>(type, len, 0, 0, std::vector<Buffer>{Buffer{}, pool.hand_over(v.fixed)});
  // take clears the vector, so resize zeroes it and null slots hold zeros.
  auto values = pool.take(b.entries * w);
  values->resize(b.entries * w);
  std::uint8_t* out = values->data();
  const std::uint8_t* dense = v.fixed.data();
  std::size_t k = 0;
  for (std::size_t i = 0; i < b.entries; ++i) {
    if (!is_valid(i)) continue;
    std::memcpy(out + i * w, dense + k * w, w);
    ++k;
  }
  return std::make_shared<Array>(type, len, 0, nulls, std::vector<Buffer>{std::move(validity), pool.hand_over(*values)});
}

}  // namespace

// A vector is free when the pool's pointer is its only owner, so vectors still held by arrays are
// skipped. With want 100 and free capacities 50, 200 and 120, 200 replaces 50 as it is larger
// while 50 is short of 100, and 120 then replaces 200 as the smallest that fits.
std::shared_ptr<std::vector<std::uint8_t>> BufferPool::take(std::size_t want) {
  // The smallest free vector with room for `want` bytes, else the largest free one.
  std::shared_ptr<std::vector<std::uint8_t>>* best = nullptr;
  for (auto& p : vectors_) {
    if (p.use_count() != 1) continue;
    if (!best) {
      best = &p;
      continue;
    }
    const std::size_t c = p->capacity(), b = (*best)->capacity();
    if (b < want ? c > b : (c >= want && c < b)) best = &p;
  }
  if (best) {
    (*best)->clear();
    return *best;
  }
  auto p = std::make_shared<std::vector<std::uint8_t>>();
  // Arrays kept by the caller keep theirs: past this many the pool stops growing.
  if (vectors_.size() < kMaxVectors) vectors_.push_back(p);
  return p;
}

// The swap moves v's bytes into the pooled vector and gives v that vector's old storage, cleared;
// the returned Buffer keeps the vector alive, and while it lives take passes it over.
Buffer BufferPool::hand_over(std::vector<std::uint8_t>& v) {
  // `v` is refilled next with about as many bytes as it holds now.
  auto held = take(v.size());
  held->swap(v);
  v.clear();
  return Buffer{held, held->data(), held->size()};
}

// Recursive over the column tree: leaves read their own batch, and struct, list and map nodes read
// the levels of their first leaf, which carry the levels of every node above it.
Result<ArrayPtr> FileReader::assemble(const ColumnNode& n) {
  if (n.kind == ColumnNode::Kind::Leaf) {
    LeafBatch& b = batch_[static_cast<std::size_t>(n.leaf)];
    // The fast path returns null when it does not apply; leaf_array then handles the leaf.
    if (fast_paths_) {
      TBX_TRY(ArrayPtr a, flat_leaf_array(n, b, *pool_));
      if (a) return a;
    }
    return leaf_array(n, b);
  }
  const LeafBatch& b = batch_[static_cast<std::size_t>(n.first_leaf)];
  const Levels lv{b};
  Bitmap valid;
  if (n.kind == ColumnNode::Kind::Struct) {
    // One struct slot per entry that is a slot at this node's context, valid when defined to the
    // struct's own level.
    for (std::size_t i = 0; i < b.entries; ++i)
      if (lv.slot(i, n)) valid.push(lv.d(i) >= n.def_level);
    std::vector<ArrayPtr> children;
    for (const ColumnNode& c : n.children) {
      TBX_TRY(ArrayPtr a, assemble(c));
      // Every child must have one element per struct slot.
      if (a->length() != valid.length) return inconsistent(n);
      children.push_back(std::move(a));
    }
    const std::int64_t len = valid.length, nulls = valid.nulls;
    return std::make_shared<Array>(n.field.type, len, 0, nulls, std::vector<Buffer>{valid.take()}, std::move(children));
  }
  // List and Map: offsets from the slots and the elements between them.
  std::vector<std::int32_t> offsets{0};
  std::int64_t elements = 0;
  for (std::size_t i = 0; i < b.entries; ++i) {
    if (lv.slot(i, n)) {
      if (valid.length > 0) offsets.push_back(static_cast<std::int32_t>(elements));
      valid.push(lv.d(i) >= n.def_level);
    }
    if (lv.r(i) <= n.elem_rep && lv.d(i) >= n.elem_def) {
      // An element before any slot has no list to belong to.
      if (valid.length == 0) return inconsistent(n);
      // Offsets are 32-bit, so one batch may hold at most INT32_MAX elements.
      if (++elements > std::int64_t{INT32_MAX}) return format_error("List column '" + n.field.name + "' too long for one batch");
    }
  }
  // Closes the last list; a batch without slots keeps the single offset 0.
  if (valid.length > 0) offsets.push_back(static_cast<std::int32_t>(elements));
  TBX_TRY(ArrayPtr child, assemble(n.children[0]));
  // The child holds exactly the counted elements, or the levels disagree.
  if (child->length() != elements) return inconsistent(n);
  std::vector<std::uint8_t> off_bytes(offsets.size() * 4);
  std::memcpy(off_bytes.data(), offsets.data(), off_bytes.size());
  const std::int64_t len = valid.length, nulls = valid.nulls;
  return std::make_shared<Array>(n.field.type, len, 0, nulls,
                                 std::vector<Buffer>{valid.take(), Buffer::from_vector(std::move(off_bytes))},
                                 std::vector<ArrayPtr>{std::move(child)});
}

}  // namespace tbx::parquet::format
