#include "parquet/format/thrift.hpp"

namespace tbx::parquet::format {

Error format_error(std::string text) { return Error::parquet(std::move(text)); }

Result<std::uint64_t> CompactReader::varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    TBX_TRY(std::uint8_t b, byte());
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  return format_error("Thrift varint too long");
}

Result<std::int32_t> CompactReader::read_i32(TType type) {
  if (type == TType::Byte) {
    TBX_TRY(std::uint8_t b, byte());
    return static_cast<std::int8_t>(b);
  }
  if (type != TType::I32 && type != TType::I16) return wrong_type();
  TBX_TRY(std::int64_t v, zigzag());
  if (v < INT32_MIN || v > INT32_MAX) return format_error("Thrift i32 out of range");
  return static_cast<std::int32_t>(v);
}

Result<std::int64_t> CompactReader::read_i64(TType type) {
  if (type != TType::I64 && type != TType::I32 && type != TType::I16) return wrong_type();
  return zigzag();
}

Result<std::string_view> CompactReader::read_binary(TType type) {
  if (type != TType::Binary) return wrong_type();
  TBX_TRY(std::uint64_t n, varint());
  if (n > static_cast<std::uint64_t>(end_ - p_)) return format_error("Thrift binary longer than its data");
  std::string_view v(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
  p_ += n;
  return v;
}

Result<std::string> CompactReader::read_string(TType type) {
  TBX_TRY(std::string_view v, read_binary(type));
  return std::string(v);
}

Result<CompactReader::ListHeader> CompactReader::read_list_header(TType type) {
  if (type != TType::List && type != TType::Set) return wrong_type();
  TBX_TRY(std::uint8_t b, byte());
  std::uint64_t size = b >> 4;
  if (size == 15) {
    TBX_TRY(size, varint());
  }
  // Every element takes at least one byte.
  if (size > static_cast<std::uint64_t>(end_ - p_)) return format_error("Thrift list longer than its data");
  return ListHeader{static_cast<TType>(b & 0x0f), static_cast<std::size_t>(size)};
}

Result<void> CompactReader::skip(TType type) {
  switch (type) {
    case TType::BoolTrue:
    case TType::BoolFalse: return ok();
    case TType::Byte: {
      TBX_TRY(std::uint8_t b, byte());
      (void)b;
      return ok();
    }
    case TType::I16:
    case TType::I32:
    case TType::I64: {
      TBX_TRY(std::uint64_t v, varint());
      (void)v;
      return ok();
    }
    case TType::Double:
      if (end_ - p_ < 8) return format_error("Thrift data ends early");
      p_ += 8;
      return ok();
    case TType::Binary: {
      TBX_TRY(std::string_view v, read_binary(type));
      (void)v;
      return ok();
    }
    case TType::List:
    case TType::Set: {
      TBX_TRY(ListHeader h, read_list_header(type));
      if (++depth_ > kMaxDepth) return format_error("Thrift structure nested too deeply");
      for (std::size_t i = 0; i < h.size; ++i) {
        if (h.element == TType::BoolTrue || h.element == TType::BoolFalse) {
          TBX_TRY_VOID(skip(TType::Byte));
        } else {
          TBX_TRY_VOID(skip(h.element));
        }
      }
      --depth_;
      return ok();
    }
    case TType::Map: {
      TBX_TRY(std::uint64_t n, varint());
      if (n == 0) return ok();
      if (n > static_cast<std::uint64_t>(end_ - p_)) return format_error("Thrift map longer than its data");
      TBX_TRY(std::uint8_t kv, byte());
      if (++depth_ > kMaxDepth) return format_error("Thrift structure nested too deeply");
      for (std::uint64_t i = 0; i < n; ++i) {
        TBX_TRY_VOID(skip(static_cast<TType>(kv >> 4)));
        TBX_TRY_VOID(skip(static_cast<TType>(kv & 0x0f)));
      }
      --depth_;
      return ok();
    }
    case TType::Struct: return read_struct([this](std::int16_t, TType t) { return skip(t); });
    default: return format_error("Thrift field has an unknown type");
  }
}

void CompactWriter::write_varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

void CompactWriter::header(std::int16_t id, TType type) {
  std::int16_t& last = last_.back();
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    write_zigzag(id);
  }
  last = id;
}

void CompactWriter::list_header(TType element, std::size_t size) {
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | static_cast<int>(element)));
  } else {
    out_.push_back(static_cast<char>(0xf0 | static_cast<int>(element)));
    write_varint(size);
  }
}

}  // namespace tbx::parquet::format
