#include "columnar/ipc/writer.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <cstring>
#include <string>

#include "columnar/ipc/metadata.hpp"

namespace tbx::columnar::ipc {

namespace {

constexpr std::int64_t kBodyAlignment = 64;
constexpr char kZeros[64] = {};

std::int64_t pad_to(std::int64_t n, std::int64_t a) { return (n + a - 1) / a * a; }

// The bits [offset, offset + length) of a bitmap, starting at bit 0.
Buffer bitmap_slice(const Buffer& bits, std::int64_t offset, std::int64_t length) {
  const auto bytes = static_cast<std::size_t>((length + 7) / 8);
  if (offset % 8 == 0) return bits.sub(static_cast<std::size_t>(offset / 8), bytes);
  std::vector<std::uint8_t> out(bytes, 0);
  for (std::int64_t i = 0; i < length; ++i)
    if (get_bit(bits.data, offset + i)) set_bit(out.data(), i, true);
  return Buffer::from_vector(std::move(out));
}

Result<Buffer> compress(Compression c, const Buffer& raw) {
  std::vector<std::uint8_t> out(8);
  const auto n = static_cast<std::int64_t>(raw.size);
  std::memcpy(out.data(), &n, 8);
  if (c == Compression::Zstd) {
    out.resize(8 + ZSTD_compressBound(raw.size));
    std::size_t r = ZSTD_compress(out.data() + 8, out.size() - 8, raw.data, raw.size, 1);
    if (ZSTD_isError(r)) return columnar_error(std::string("Zstandard: ") + ZSTD_getErrorName(r));
    out.resize(8 + r);
  } else {
    out.resize(8 + LZ4F_compressFrameBound(raw.size, nullptr));
    std::size_t r = LZ4F_compressFrame(out.data() + 8, out.size() - 8, raw.data, raw.size, nullptr);
    if (LZ4F_isError(r)) return columnar_error(std::string("LZ4: ") + LZ4F_getErrorName(r));
    out.resize(8 + r);
  }
  return Buffer::from_vector(std::move(out));
}

struct Serializer {
  Compression compression = Compression::None;
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  std::vector<Buffer> body;
  std::int64_t body_length = 0;
  Error error;

  void add(Buffer b) {
    if (compression != Compression::None && b.size > 0) {
      auto c = compress(compression, b);
      if (!c) {
        error = std::move(c).error();
        return;
      }
      b = std::move(*c);
    }
    buffers.emplace_back(body_length, static_cast<std::int64_t>(b.size));
    body_length += pad_to(static_cast<std::int64_t>(b.size), kBodyAlignment);
    body.push_back(std::move(b));
  }

  // Offsets rebased to start at 0; gives the first and last original offsets.
  template <class T>
  void add_offsets(const Array& a, std::int64_t& first, std::int64_t& last) {
    const std::int64_t n = a.length();
    if (n == 0) {
      first = last = 0;
      std::vector<std::uint8_t> zero(sizeof(T), 0);
      add(Buffer::from_vector(std::move(zero)));
      return;
    }
    first = a.value_offset(0);
    last = a.value_offset(n);
    const Buffer& src = a.buffer(1);
    const auto start = static_cast<std::size_t>(a.offset()) * sizeof(T);
    const auto size = static_cast<std::size_t>(n + 1) * sizeof(T);
    if (first == 0) {
      add(src.sub(start, size));
      return;
    }
    std::vector<std::uint8_t> out(size);
    for (std::int64_t i = 0; i <= n; ++i) {
      T v = static_cast<T>(a.value_offset(i) - first);
      std::memcpy(out.data() + static_cast<std::size_t>(i) * sizeof(T), &v, sizeof(T));
    }
    add(Buffer::from_vector(std::move(out)));
  }

  Result<void> visit(const Array& a) {
    const DataType& t = storage_type(*a.type());
    nodes.emplace_back(a.length(), a.null_count());
    if (t.id() == TypeId::Null) return ok();
    if (a.null_count() == 0 || !a.has_validity())
      add(Buffer{});
    else
      add(bitmap_slice(a.buffer(0), a.offset(), a.length()));
    const bool wide = t.id() == TypeId::LargeUtf8 || t.id() == TypeId::LargeBinary || t.id() == TypeId::LargeList;
    std::int64_t first = 0, last = 0;
    switch (t.id()) {
      case TypeId::Boolean: add(bitmap_slice(a.buffer(1), a.offset(), a.length())); return ok();
      case TypeId::Utf8:
      case TypeId::Binary:
      case TypeId::LargeUtf8:
      case TypeId::LargeBinary:
        if (wide)
          add_offsets<std::int64_t>(a, first, last);
        else
          add_offsets<std::int32_t>(a, first, last);
        add(a.buffer(2).sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
        return ok();
      case TypeId::List:
      case TypeId::LargeList:
      case TypeId::Map:
        if (wide)
          add_offsets<std::int64_t>(a, first, last);
        else
          add_offsets<std::int32_t>(a, first, last);
        return visit(*a.child(0)->slice(first, last - first));
      case TypeId::FixedSizeList: {
        const std::int64_t k = t.list_size();
        return visit(*a.child(0)->slice(a.offset() * k, a.length() * k));
      }
      case TypeId::Struct:
        for (const auto& c : a.children()) TBX_TRY_VOID(visit(*c->slice(a.offset(), a.length())));
        return ok();
      default:
        if (t.byte_width() > 0 && t.id() != TypeId::Dictionary) {
          const auto w = static_cast<std::size_t>(t.byte_width());
          add(a.buffer(1).sub(static_cast<std::size_t>(a.offset()) * w, static_cast<std::size_t>(a.length()) * w));
          return ok();
        }
        return columnar_error("Arrow IPC writer: arrays of type " + t.to_string() + " are not supported");
    }
  }
};

std::string frame(const flatbuffers::FlatBufferBuilder& b) {
  const auto size = static_cast<std::int64_t>(b.GetSize());
  const std::int64_t padded = pad_to(8 + size, 8);
  std::string out;
  out.reserve(static_cast<std::size_t>(padded));
  const std::uint32_t cont = kContinuation;
  const auto len = static_cast<std::int32_t>(padded - 8);
  out.append(reinterpret_cast<const char*>(&cont), 4);
  out.append(reinterpret_cast<const char*>(&len), 4);
  out.append(reinterpret_cast<const char*>(b.GetBufferPointer()), static_cast<std::size_t>(size));
  out.append(static_cast<std::size_t>(padded - 8 - size), '\0');
  return out;
}

}  // namespace

Result<FileWriter> FileWriter::start(Sink sink, Schema schema, Compression compression) {
  flatbuffers::FlatBufferBuilder b;
  TBX_TRY(auto s, schema_to_flatbuffer(b, schema));
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::Schema, s.Union(), 0));
  FileWriter w;
  w.sink_ = std::move(sink);
  w.schema_ = std::move(schema);
  w.compression_ = compression;
  TBX_TRY_VOID(w.emit(std::string_view("ARROW1\0\0", 8)));
  TBX_TRY_VOID(w.emit(frame(b)));
  return w;
}

Result<void> FileWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return ok();  // an absent buffer has no data pointer at all
  TBX_TRY_VOID(sink_(bytes));
  position_ += static_cast<std::int64_t>(bytes.size());
  return ok();
}

Result<FileWriter::Block> FileWriter::emit_message(std::string_view metadata, const std::vector<Buffer>& body,
                                                   std::int64_t body_length) {
  Block block{position_, static_cast<std::int32_t>(metadata.size()), body_length};
  TBX_TRY_VOID(emit(metadata));
  for (const Buffer& piece : body) {
    TBX_TRY_VOID(emit(piece.view()));
    const std::int64_t pad = pad_to(static_cast<std::int64_t>(piece.size), kBodyAlignment) - static_cast<std::int64_t>(piece.size);
    if (pad) TBX_TRY_VOID(emit(std::string_view(kZeros, static_cast<std::size_t>(pad))));
  }
  return block;
}

Result<void> FileWriter::write(const std::vector<ArrayPtr>& columns, std::int64_t length) {
  if (finished_) return columnar_error("Arrow IPC writer: the file is already finished");
  if (columns.size() != schema_.fields.size())
    return columnar_error("Arrow IPC writer: a record batch must have one column per schema field");
  Serializer s;
  s.compression = compression_;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Array& c = *columns[i];
    if (c.length() != length) return columnar_error("Arrow IPC writer: the columns of a record batch differ in length");
    if (!same_type(c.type(), schema_.fields[i].type))
      return columnar_error("Arrow IPC writer: column " + schema_.fields[i].name + " has type " + c.type()->to_string() +
                            ", the schema says " + schema_.fields[i].type->to_string());
    TBX_TRY_VOID(s.visit(c));
    if (!s.error.is_null()) return s.error;
  }
  flatbuffers::FlatBufferBuilder b;
  auto nodes = b.CreateVectorOfStructs(s.nodes);
  auto buffers = b.CreateVectorOfStructs(s.buffers);
  flatbuffers::Offset<fb::BodyCompression> comp;
  if (compression_ != Compression::None)
    comp = fb::CreateBodyCompression(
        b, compression_ == Compression::Zstd ? fb::CompressionType::ZSTD : fb::CompressionType::LZ4_FRAME);
  auto rb = fb::CreateRecordBatch(b, length, nodes, buffers, comp);
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch, rb.Union(), s.body_length));
  TBX_TRY(Block block, emit_message(frame(b), s.body, s.body_length));
  batches_.push_back(block);
  return ok();
}

Result<void> FileWriter::write_struct(const Array& batch) {
  if (!batch.type()->is(TypeId::Struct)) return columnar_error("Arrow IPC writer: a record batch must be a struct array");
  std::vector<ArrayPtr> columns;
  columns.reserve(batch.num_children());
  for (const auto& c : batch.children()) columns.push_back(c->slice(batch.offset(), batch.length()));
  return write(columns, batch.length());
}

Result<void> FileWriter::finish() {
  if (finished_) return columnar_error("Arrow IPC writer: the file is already finished");
  finished_ = true;
  const std::uint32_t eos[2] = {kContinuation, 0};
  TBX_TRY_VOID(emit(std::string_view(reinterpret_cast<const char*>(eos), 8)));
  flatbuffers::FlatBufferBuilder b;
  TBX_TRY(auto s, schema_to_flatbuffer(b, schema_));
  std::vector<fb::Block> blocks;
  for (const Block& blk : batches_) blocks.emplace_back(blk.offset, blk.meta_length, blk.body_length);
  auto dicts = b.CreateVectorOfStructs(std::vector<fb::Block>{});
  auto rbs = b.CreateVectorOfStructs(blocks);
  b.Finish(fb::CreateFooter(b, fb::MetadataVersion::V5, s, dicts, rbs));
  TBX_TRY_VOID(emit(std::string_view(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize())));
  const auto footer_len = static_cast<std::int32_t>(b.GetSize());
  TBX_TRY_VOID(emit(std::string_view(reinterpret_cast<const char*>(&footer_len), 4)));
  return emit(kMagic);
}

}  // namespace tbx::columnar::ipc
