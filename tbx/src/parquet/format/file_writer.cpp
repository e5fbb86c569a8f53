#include "parquet/format/file_writer.hpp"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "columnar/ipc/metadata.hpp"
#include "parquet/format/encoding.hpp"
#include "parquet/format/schema.hpp"
#include "parquet/format/thrift.hpp"
#include "util/util.hpp"

namespace tbx::parquet::format {

using columnar::Array;
using columnar::TypeId;

namespace {

// One step from a top-level column down to a leaf.
struct Step {
  enum class Kind : std::uint8_t { Leaf, Struct, List } kind;
  bool nullable;
  std::size_t child = 0;     // Struct: the member on the path
  std::int16_t rep = 0;      // List: the repetition level of its elements
  const columnar::Field* field;
};

// The leaves of a field, each with its path of steps (in the order the schema elements list them).
void collect_paths(const columnar::Field& f, std::vector<Step>& path, std::int16_t rep, std::vector<std::string>& names,
                   std::vector<std::pair<std::vector<Step>, std::vector<std::string>>>& out) {
  const bool nullable = f.nullable || f.type->is(TypeId::Null);
  const columnar::DataType& t = *f.type;
  if (t.is(TypeId::Struct)) {
    names.push_back(f.name);
    for (std::size_t i = 0; i < t.num_fields(); ++i) {
      path.push_back({Step::Kind::Struct, nullable, i, 0, &f});
      collect_paths(t.field(i), path, rep, names, out);
      path.pop_back();
    }
    names.pop_back();
  } else if (t.is(TypeId::List)) {
    names.push_back(f.name);
    names.push_back("list");
    path.push_back({Step::Kind::List, nullable, 0, static_cast<std::int16_t>(rep + 1), &f});
    columnar::Field item = t.field(0);
    item.name = "element";
    collect_paths(item, path, static_cast<std::int16_t>(rep + 1), names, out);
    path.pop_back();
    names.pop_back();
    names.pop_back();
  } else {
    path.push_back({Step::Kind::Leaf, nullable, 0, 0, &f});
    names.push_back(f.name);
    out.emplace_back(path, names);
    names.pop_back();
    path.pop_back();
  }
}

void put_u32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

}  // namespace

class ColumnWriter {
 public:
  ColumnWriter(std::vector<Step> path, std::vector<std::string> names, const SchemaElement& leaf)
      : path_(std::move(path)), names_(std::move(names)), leaf_(leaf) {
    for (const Step& s : path_) {
      max_def_ = static_cast<std::int16_t>(max_def_ + (s.nullable ? 1 : 0) + (s.kind == Step::Kind::List ? 1 : 0));
      if (s.kind == Step::Kind::List) ++max_rep_;
    }
  }

  Result<void> write_column(const Array& column, std::int64_t length) {
    for (std::int64_t i = 0; i < length; ++i) {
      if (values_.size() >= kDataPageBytes || def_.size() >= (std::size_t{1} << 20)) flush_page();
      TBX_TRY_VOID(shred(0, column, i, 0, 0));
    }
    return ok();
  }

  // Moves the column chunk of the finished row group out (pages, then its metadata).
  void finish_chunk(std::string& pages, ColumnMetaData& md) {
    flush_page();
    pages = std::move(chunk_);
    chunk_.clear();
    md.type = *leaf_.type;
    md.encodings = {Encoding::Plain, Encoding::Rle};
    md.path_in_schema = names_;
    md.codec = Codec::Uncompressed;
    md.num_values = chunk_values_;
    md.total_uncompressed_size = static_cast<std::int64_t>(pages.size());
    md.total_compressed_size = static_cast<std::int64_t>(pages.size());
    md.statistics = Statistics{std::nullopt, std::nullopt, chunk_nulls_};
    chunk_values_ = chunk_nulls_ = 0;
  }

 private:
  Result<void> shred(std::size_t depth, const Array& a, std::int64_t i, std::int16_t def, std::int16_t rep) {
    const Step& s = path_[depth];
    if (a.is_null(i)) {
      if (!s.nullable) return format_error("Null value in the non-nullable column '" + s.field->name + "'");
      push_levels(def, rep);
      ++nulls_;
      return ok();
    }
    if (s.nullable) ++def;
    switch (s.kind) {
      case Step::Kind::Leaf:
        push_levels(def, rep);
        return put_value(a, i);
      case Step::Kind::Struct: return shred(depth + 1, *a.child(s.child), a.offset() + i, def, rep);
      case Step::Kind::List: {
        const std::int64_t b = a.value_offset(i), e = a.value_offset(i + 1);
        if (b == e) {
          push_levels(def, rep);
          ++nulls_;
          return ok();
        }
        for (std::int64_t k = b; k < e; ++k)
          TBX_TRY_VOID(shred(depth + 1, *a.child(0), k, static_cast<std::int16_t>(def + 1), k == b ? rep : s.rep));
        return ok();
      }
    }
    return ok();
  }

  void push_levels(std::int16_t def, std::int16_t rep) {
    if (max_def_ > 0) def_.push_back(static_cast<std::uint32_t>(def));
    if (max_rep_ > 0) rep_.push_back(static_cast<std::uint32_t>(rep));
    ++entries_;
  }

  Result<void> put_value(const Array& a, std::int64_t i) {
    switch (a.id()) {
      case TypeId::Boolean:
        if ((bools_ & 7) == 0) values_.push_back(0);
        if (a.bool_value(i)) values_.back() = static_cast<char>(values_.back() | (1 << (bools_ & 7)));
        ++bools_;
        return ok();
      case TypeId::Int64:
      case TypeId::Timestamp:
      case TypeId::Time64:
      case TypeId::Float64: values_.append(reinterpret_cast<const char*>(a.buffer(1).data) + (a.offset() + i) * 8, 8); return ok();
      case TypeId::Utf8:
      case TypeId::Binary: {
        const std::string_view v = a.bytes(i);
        put_u32(values_, static_cast<std::uint32_t>(v.size()));
        values_.append(v);
        return ok();
      }
      case TypeId::Decimal128:
      case TypeId::Decimal256: {
        const auto w = static_cast<std::size_t>(a.type()->byte_width());
        const std::uint8_t* le = a.fixed_bytes(i);
        const std::size_t out = *leaf_.type == PhysicalType::Int32   ? 4
                                : *leaf_.type == PhysicalType::Int64 ? 8
                                                                     : static_cast<std::size_t>(leaf_.type_length);
        // The bytes dropped must be the sign extension of the ones kept.
        const std::uint8_t ext = (le[out - 1] & 0x80) ? 0xff : 0x00;
        for (std::size_t k = out; k < w; ++k)
          if (le[k] != ext) return format_error("Decimal value out of range for the precision of column '" + path_.back().field->name + "'");
        if (*leaf_.type == PhysicalType::FixedLenByteArray) {
          for (std::size_t k = out; k-- > 0;) values_.push_back(static_cast<char>(le[k]));
        } else {
          values_.append(reinterpret_cast<const char*>(le), out);
        }
        return ok();
      }
      default: return format_error("Cannot write a value of type " + a.type()->to_string() + " to Parquet");
    }
  }

  void flush_page() {
    if (entries_ == 0) return;
    std::string body;
    auto levels = [&body](const std::vector<std::uint32_t>& v, std::int16_t max) {
      std::string enc;
      rle_encode(enc, v.data(), v.size(), bit_width_of(static_cast<std::uint64_t>(max)));
      put_u32(body, static_cast<std::uint32_t>(enc.size()));
      body.append(enc);
    };
    if (max_rep_ > 0) levels(rep_, max_rep_);
    if (max_def_ > 0) levels(def_, max_def_);
    body.append(values_);
    PageHeader h;
    h.type = PageType::DataPage;
    h.uncompressed_page_size = static_cast<std::int32_t>(body.size());
    h.compressed_page_size = h.uncompressed_page_size;
    DataPageHeader d;
    d.num_values = static_cast<std::int32_t>(entries_);
    d.encoding = Encoding::Plain;
    d.statistics = Statistics{std::nullopt, std::nullopt, nulls_};
    h.data_page = d;
    serialize(chunk_, h);
    chunk_.append(body);
    chunk_values_ += entries_;
    chunk_nulls_ += nulls_;
    def_.clear();
    rep_.clear();
    values_.clear();
    entries_ = nulls_ = 0;
    bools_ = 0;
  }

  std::vector<Step> path_;
  std::vector<std::string> names_;
  SchemaElement leaf_;
  std::int16_t max_def_ = 0, max_rep_ = 0;
  std::vector<std::uint32_t> def_, rep_;
  std::string values_;
  std::int64_t entries_ = 0, nulls_ = 0, bools_ = 0;
  std::string chunk_;
  std::int64_t chunk_values_ = 0, chunk_nulls_ = 0;
};

FileWriter::FileWriter() = default;
FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

namespace {

// The schema as an encapsulated Arrow IPC schema message, Base64-encoded.
Result<std::string> arrow_schema_text(const columnar::Schema& schema) {
  flatbuffers::FlatBufferBuilder b;
  auto s = columnar::ipc::schema_to_flatbuffer(b, schema);
  if (!s) return format_error(s.error().message());
  b.Finish(columnar::fb::CreateMessage(b, columnar::fb::MetadataVersion::V5, columnar::fb::MessageHeader::Schema, s->Union(), 0));
  std::string msg;
  const std::size_t padded = (b.GetSize() + 7) / 8 * 8;
  put_u32(msg, 0xffffffffu);
  put_u32(msg, static_cast<std::uint32_t>(padded));
  msg.append(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
  msg.append(padded - b.GetSize(), '\0');
  std::string out;
  util::write_base64(out, {reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()});
  return out;
}

}  // namespace

Result<FileWriter> FileWriter::start(Sink sink, columnar::Schema schema) {
  FileWriter w;
  TBX_TRY(w.meta_.schema, schema_elements_for(schema));
  // Leaves in schema-element order: the elements without children after the root.
  std::vector<const SchemaElement*> leaves;
  for (std::size_t i = 1; i < w.meta_.schema.size(); ++i)
    if (w.meta_.schema[i].type) leaves.push_back(&w.meta_.schema[i]);
  std::vector<std::pair<std::vector<Step>, std::vector<std::string>>> paths;
  for (const columnar::Field& f : schema.fields) {
    std::vector<Step> path;
    std::vector<std::string> names;
    collect_paths(f, path, 0, names, paths);
  }
  if (paths.size() != leaves.size()) return format_error("Internal error: leaf columns disagree with the schema");
  for (std::size_t i = 0; i < paths.size(); ++i)
    w.columns_.push_back(std::make_unique<ColumnWriter>(std::move(paths[i].first), std::move(paths[i].second), *leaves[i]));
  TBX_TRY(std::string arrow, arrow_schema_text(schema));
  w.meta_.key_value_metadata.push_back(KeyValue{"ARROW:schema", std::move(arrow)});
  w.meta_.created_by = std::string(kCreatedBy);
  w.meta_.column_orders = leaves.size();
  w.schema_ = std::move(schema);
  w.sink_ = std::move(sink);
  TBX_TRY_VOID(w.emit("PAR1"));
  return w;
}

Result<void> FileWriter::emit(std::string_view bytes) {
  if (auto r = sink_(bytes); !r) {
    if (r.error().kind() == error::ErrorKind::ParquetError) return r;
    return format_error(r.error().display());
  }
  position_ += static_cast<std::int64_t>(bytes.size());
  return ok();
}

Result<void> FileWriter::write(const Array& batch) {
  std::int64_t done = 0;
  while (done < batch.length()) {
    const std::int64_t n = std::min(batch.length() - done, kMaxRowGroupRows - group_rows_);
    if (done == 0 && n == batch.length()) {
      TBX_TRY_VOID(write_rows(batch));
    } else {
      TBX_TRY_VOID(write_rows(*batch.slice(done, n)));
    }
    done += n;
    if (group_rows_ == kMaxRowGroupRows) TBX_TRY_VOID(flush_row_group());
  }
  return ok();
}

Result<void> FileWriter::write_rows(const Array& batch) {
  std::size_t leaf = 0;
  for (std::size_t c = 0; c < schema_.fields.size(); ++c) {
    // Struct children are indexed by the batch's absolute slots.
    const columnar::ArrayPtr column = batch.offset() == 0 ? batch.child(c) : batch.child(c)->slice(batch.offset(), batch.length());
    std::vector<std::pair<std::vector<Step>, std::vector<std::string>>> paths;
    std::vector<Step> path;
    std::vector<std::string> names;
    collect_paths(schema_.fields[c], path, 0, names, paths);
    for (std::size_t k = 0; k < paths.size(); ++k) TBX_TRY_VOID(columns_[leaf++]->write_column(*column, batch.length()));
  }
  group_rows_ += batch.length();
  return ok();
}

Result<void> FileWriter::flush_row_group() {
  if (group_rows_ == 0) return ok();
  RowGroup g;
  g.num_rows = group_rows_;
  g.file_offset = position_;
  std::int64_t total = 0;
  for (auto& c : columns_) {
    std::string pages;
    ColumnChunk chunk;
    chunk.meta_data.emplace();
    c->finish_chunk(pages, *chunk.meta_data);
    chunk.file_offset = position_;
    chunk.meta_data->data_page_offset = position_;
    total += static_cast<std::int64_t>(pages.size());
    TBX_TRY_VOID(emit(pages));
    g.columns.push_back(std::move(chunk));
  }
  g.total_byte_size = total;
  g.total_compressed_size = total;
  meta_.num_rows += group_rows_;
  meta_.row_groups.push_back(std::move(g));
  group_rows_ = 0;
  return ok();
}

Result<void> FileWriter::close() {
  if (closed_) return ok();
  closed_ = true;
  TBX_TRY_VOID(flush_row_group());
  std::string footer;
  serialize(footer, meta_);
  put_u32(footer, static_cast<std::uint32_t>(footer.size()));
  footer.append("PAR1");
  return emit(footer);
}

}  // namespace tbx::parquet::format
