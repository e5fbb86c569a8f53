#include "columnar/array.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace tbx::columnar {

Buffer Buffer::from_vector(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  return {owner, owner->data(), owner->size()};
}

Buffer Buffer::from_string(std::string bytes) {
  auto owner = std::make_shared<std::string>(std::move(bytes));
  return {owner, reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size()};
}

std::int64_t count_set_bits(const std::uint8_t* bits, std::int64_t offset, std::int64_t length) {
  std::int64_t n = 0;
  std::int64_t i = offset;
  const std::int64_t end = offset + length;
  for (; i < end && (i & 7); ++i) n += get_bit(bits, i);
  for (; i + 64 <= end; i += 64) {
    std::uint64_t w;
    std::memcpy(&w, bits + (i >> 3), 8);
    n += std::popcount(w);
  }
  for (; i < end; ++i) n += get_bit(bits, i);
  return n;
}

const DataType& storage_type(const DataType& type) {
  const DataType* t = &type;
  while (t->id() == TypeId::Extension && t->value_type()) t = t->value_type().get();
  return *t;
}

int buffer_count(const DataType& type) {
  switch (storage_type(type).id()) {
    case TypeId::Null:
    case TypeId::RunEndEncoded: return 0;
    case TypeId::Struct:
    case TypeId::FixedSizeList:
    case TypeId::SparseUnion: return 1;
    case TypeId::DenseUnion:
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: return 2;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::ListView:
    case TypeId::LargeListView: return 3;
    default: return 2;  // validity + values (fixed width, boolean, dictionary indices, views)
  }
}

Array::Array(TypePtr type, std::int64_t length, std::int64_t offset, std::int64_t null_count,
             std::vector<Buffer> buffers, std::vector<ArrayPtr> children, ArrayPtr dictionary)
    : type_(std::move(type)),
      length_(length),
      offset_(offset),
      null_count_(null_count),
      buffers_(std::move(buffers)),
      children_(std::move(children)),
      dictionary_(std::move(dictionary)) {
  const DataType& st = storage_type(*type_);
  is_null_type_ = st.id() == TypeId::Null;
  has_validity_slot_ = st.id() != TypeId::SparseUnion && st.id() != TypeId::DenseUnion &&
                       st.id() != TypeId::RunEndEncoded && !is_null_type_;
  wide_offsets_ = st.id() == TypeId::LargeUtf8 || st.id() == TypeId::LargeBinary || st.id() == TypeId::LargeList;
  if (is_null_type_) {
    null_count_ = length_;
  } else if (null_count_ < 0) {
    // Only count when the bitmap is known to cover the range; validate() checks that.
    null_count_ = 0;
    if (has_validity() && buffers_[0].size * 8 >= static_cast<std::uint64_t>(offset_) + static_cast<std::uint64_t>(length_) &&
        offset_ >= 0 && length_ >= 0)
      null_count_ = length_ - count_set_bits(buffers_[0].data, offset_, length_);
  }
}

std::int64_t Array::value_offset(std::int64_t i) const {
  if (wide_offsets_) return value<std::int64_t>(i);
  return value<std::int32_t>(i);
}

std::string_view Array::bytes(std::int64_t i) const {
  const DataType& st = storage_type(*type_);
  if (st.id() == TypeId::FixedSizeBinary)
    return {reinterpret_cast<const char*>(fixed_bytes(i)), static_cast<std::size_t>(st.byte_width())};
  std::int64_t begin = value_offset(i);
  std::int64_t end = value_offset(i + 1);
  return {reinterpret_cast<const char*>(buffers_[2].data + begin), static_cast<std::size_t>(end - begin)};
}

ArrayPtr Array::slice(std::int64_t offset, std::int64_t length) const {
  std::int64_t nulls = is_null_type_ ? length : (has_validity() ? -1 : 0);
  return std::make_shared<Array>(type_, length, offset_ + offset, nulls, buffers_, children_, dictionary_);
}

ArrayPtr batch_to_struct(const RecordBatch& batch) {
  return std::make_shared<Array>(DataType::struct_(batch.schema->fields), batch.length, 0, 0,
                                 std::vector<Buffer>{Buffer{}}, batch.columns);
}

namespace {

using u64 = std::uint64_t;

struct Validator {
  std::string fail_text;
  int depth = 0;

  Result<void> fail(const Array& a, std::string what) {
    return columnar_error("Invalid " + a.type()->to_string() + " array: " + what);
  }

  // Bytes needed for `count` items of `width` bytes after `start` items, without overflow.
  static bool fits(u64 start, u64 count, u64 width, u64 size) {
    unsigned __int128 need = (static_cast<unsigned __int128>(start) + count) * width;
    return need <= size;
  }

  static bool all_ascii(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    std::uint64_t any = 0;
    for (; end - p >= 32; p += 32) {
      std::uint64_t w[4];
      std::memcpy(w, p, 32);
      any |= w[0] | w[1] | w[2] | w[3];
      if (any & 0x8080808080808080ull) return false;
    }
    for (; p < end; ++p) any |= *p;
    return (any & 0x8080808080808080ull) == 0;
  }

  static bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
      // ASCII fast path, eight bytes at a time.
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        p += 8;
      }
      if (p >= end) break;
      unsigned c = *p;
      if (c < 0x80) {
        ++p;
        continue;
      }
      int n;
      unsigned min;
      if ((c & 0xE0) == 0xC0) {
        n = 1;
        min = 0x80;
        c &= 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        min = 0x800;
        c &= 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        min = 0x10000;
        c &= 0x07;
      } else {
        return false;
      }
      if (end - p <= n) return false;
      for (int k = 1; k <= n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return false;
        c = (c << 6) | (p[k] & 0x3F);
      }
      if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
      p += n + 1;
    }
    return true;
  }

  Result<void> check_offsets(const Array& a, u64 limit, bool wide) {
    const u64 start = a.offset();
    const u64 len = a.length();
    const Buffer& off = a.buffer(1);
    if (len == 0 && off.size == 0) return ok();
    if (!fits(start, len + 1, wide ? 8 : 4, off.size)) return fail(a, "offsets buffer too short");
    std::int64_t prev = a.value_offset(0);
    if (prev < 0 || static_cast<u64>(prev) > limit) return fail(a, "offset out of bounds");
    for (std::int64_t i = 1; i <= a.length(); ++i) {
      std::int64_t cur = a.value_offset(i);
      if (cur < prev) return fail(a, "offsets decrease");
      if (static_cast<u64>(cur) > limit) return fail(a, "offset out of bounds");
      prev = cur;
    }
    return ok();
  }

  Result<void> run(const Array& a) {
    if (++depth > 64) return fail(a, "nesting too deep");
    auto r = check(a);
    --depth;
    return r;
  }

  Result<void> check(const Array& a) {
    const DataType& t = storage_type(*a.type());
    if (a.length() < 0 || a.offset() < 0 || a.length() > std::numeric_limits<std::int64_t>::max() - a.offset())
      return fail(a, "negative or overflowing length or offset");
    if (static_cast<int>(a.num_buffers()) != buffer_count(t)) return fail(a, "wrong number of buffers");
    const u64 start = a.offset();
    const u64 len = a.length();
    if (a.has_validity() && !fits(0, (start + len + 7) / 8, 1, a.buffer(0).size))
      return fail(a, "validity bitmap too short");
    if (a.null_count() > a.length()) return fail(a, "null count exceeds length");
    auto need_children = [&](std::size_t n) -> Result<void> {
      if (a.num_children() != n || t.num_fields() != n) return fail(a, "wrong number of children");
      for (const auto& c : a.children())
        if (!c) return fail(a, "missing child");
      return ok();
    };
    switch (t.id()) {
      case TypeId::Null: return need_children(0);
      case TypeId::Boolean:
        if (!fits(0, (start + len + 7) / 8, 1, a.buffer(1).size)) return fail(a, "values buffer too short");
        return need_children(0);
      case TypeId::Utf8:
      case TypeId::LargeUtf8:
      case TypeId::Binary:
      case TypeId::LargeBinary: {
        bool wide = t.id() == TypeId::LargeUtf8 || t.id() == TypeId::LargeBinary;
        TBX_TRY_VOID(check_offsets(a, a.buffer(2).size, wide));
        if (len > 0 && (t.id() == TypeId::Utf8 || t.id() == TypeId::LargeUtf8)) {
          // Checked per value so that a code point never spans two values; all-ASCII data (the
          // usual case) has no code point to span and is checked in one pass.
          const std::int64_t first = a.value_offset(0);
          const std::string_view all(reinterpret_cast<const char*>(a.buffer(2).data) + first,
                                     static_cast<std::size_t>(a.value_offset(a.length()) - first));
          if (!all_ascii(all))
            for (std::int64_t i = 0; i < a.length(); ++i)
              if (a.is_valid(i) && !valid_utf8(a.bytes(i))) return fail(a, "invalid UTF-8 data");
        }
        return need_children(0);
      }
      case TypeId::List:
      case TypeId::LargeList:
      case TypeId::Map: {
        TBX_TRY_VOID(need_children(1));
        TBX_TRY_VOID(check_offsets(a, a.child(0)->length(), t.id() == TypeId::LargeList));
        if (t.id() == TypeId::Map) {
          const DataType& e = storage_type(*a.child(0)->type());
          if (e.id() != TypeId::Struct || e.num_fields() != 2) return fail(a, "map entries are not a key-value struct");
        }
        return run(*a.child(0));
      }
      case TypeId::FixedSizeList: {
        TBX_TRY_VOID(need_children(1));
        if (t.list_size() < 0) return fail(a, "negative list size");
        if (!fits(start, len, t.list_size(), a.child(0)->length())) return fail(a, "child too short");
        return run(*a.child(0));
      }
      case TypeId::Struct: {
        TBX_TRY_VOID(need_children(t.num_fields()));
        for (const auto& c : a.children()) {
          if (static_cast<u64>(c->length()) < start + len) return fail(a, "child too short");
          TBX_TRY_VOID(run(*c));
        }
        return ok();
      }
      case TypeId::SparseUnion:
      case TypeId::DenseUnion: {
        TBX_TRY_VOID(need_children(t.num_fields()));
        if (t.type_codes().size() != t.num_fields()) return fail(a, "type codes do not match children");
        if (!fits(start, len, 1, a.buffer(0).size)) return fail(a, "type ids buffer too short");
        bool dense = t.id() == TypeId::DenseUnion;
        if (dense && !fits(start, len, 4, a.buffer(1).size)) return fail(a, "offsets buffer too short");
        for (u64 i = 0; i < len; ++i) {
          std::int8_t code = static_cast<std::int8_t>(a.buffer(0).data[start + i]);
          auto it = std::find(t.type_codes().begin(), t.type_codes().end(), code);
          if (it == t.type_codes().end()) return fail(a, "unknown type id");
          const Array& child = *a.child(static_cast<std::size_t>(it - t.type_codes().begin()));
          if (dense) {
            std::int32_t off;
            std::memcpy(&off, a.buffer(1).data + (start + i) * 4, 4);
            if (off < 0 || off >= child.length()) return fail(a, "union offset out of bounds");
          } else if (static_cast<u64>(child.length()) < start + len) {
            return fail(a, "child too short");
          }
        }
        for (const auto& c : a.children()) TBX_TRY_VOID(run(*c));
        return ok();
      }
      case TypeId::Dictionary: {
        TBX_TRY_VOID(need_children(0));
        if (!a.dictionary()) return fail(a, "missing dictionary");
        const TypeId idx = t.index_type() ? t.index_type()->id() : TypeId::Null;
        if (!is_integer(idx)) return fail(a, "dictionary index type is not an integer");
        if (!fits(start, len, t.byte_width(), a.buffer(1).size)) return fail(a, "indices buffer too short");
        TBX_TRY_VOID(run(*a.dictionary()));
        const u64 n = a.dictionary()->length();
        for (std::int64_t i = 0; i < a.length(); ++i) {
          if (!a.is_valid(i)) continue;
          std::int64_t k;
          switch (idx) {
            case TypeId::Int8: k = a.value<std::int8_t>(i); break;
            case TypeId::UInt8: k = a.value<std::uint8_t>(i); break;
            case TypeId::Int16: k = a.value<std::int16_t>(i); break;
            case TypeId::UInt16: k = a.value<std::uint16_t>(i); break;
            case TypeId::Int32: k = a.value<std::int32_t>(i); break;
            case TypeId::UInt32: k = a.value<std::uint32_t>(i); break;
            default: k = a.value<std::int64_t>(i); break;
          }
          if (k < 0 || static_cast<u64>(k) >= n) return fail(a, "dictionary index out of range");
        }
        return ok();
      }
      case TypeId::RunEndEncoded:
      case TypeId::Utf8View:
      case TypeId::BinaryView:
      case TypeId::ListView:
      case TypeId::LargeListView: return fail(a, "layout not supported");
      default: {
        // Fixed width.
        if (t.byte_width() <= 0) return fail(a, "bad byte width");
        if (!fits(start, len, t.byte_width(), a.buffer(1).size)) return fail(a, "values buffer too short");
        return need_children(0);
      }
    }
  }
};

}  // namespace

Result<void> validate(const Array& array) {
  Validator v;
  return v.run(array);
}

}  // namespace tbx::columnar
