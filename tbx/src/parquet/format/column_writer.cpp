#include "parquet/format/column_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "parquet/format/encoding.hpp"
#include "parquet/format/thrift.hpp"

namespace tbx::parquet::format {

using columnar::Array;
using columnar::TypeId;

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0x9e3779b97f4a7c15ull;
  return x ^ (x >> 29);
}

inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint32_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Whether n bytes at a and b are the same; short ones (most dictionary texts) without a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8 && n <= 16) return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  if (n >= 4 && n < 8) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  return std::memcmp(a, b, n) == 0;
}

inline std::uint64_t hash_bytes(const char* p, std::size_t n) {
  std::uint64_t h = 0x243f6a8885a308d3ull ^ n;
  auto step = [&h](std::uint64_t w) {
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 31;
  };
  // Whole words, then the last eight bytes (overlapping the words before) or, for fewer than
  // eight in all, loads that cover them without reading past them.
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) step(load64(p + i));
    step(load64(p + n - 8));
  } else if (n >= 4) {
    step(load32(p) | static_cast<std::uint64_t>(load32(p + n - 4)) << 32);
  } else if (n > 0) {
    step(static_cast<std::uint8_t>(p[0]) | static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n / 2])) << 8 |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n - 1])) << 16);
  }
  return mix(h);
}

// Open addressing over dictionary indices, kept at most half full. A slot holds an entry's index
// + 1 (0: free) and the lower half of its hash, which tells most other keys apart without a look
// at the entry and places the entry again when the table grows (it has fewer than 2^32 slots).
class IndexTable {
 public:
  struct Slot {
    std::uint32_t index = 0;
    std::uint32_t hash = 0;
  };
  // The slot of the key of hash h, or the free one to put it in: `same(index)` tells whether
  // the entry at index is the key.
  template <class Same>
  Slot* find(std::uint64_t h, Same&& same) {
    const auto low = static_cast<std::uint32_t>(h);
    for (std::size_t i = low & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.index == 0 || (s.hash == low && same(s.index - 1))) return &s;
    }
  }
  // Entry `index` (the last, of hash h) into the free slot `find` gave; grows when half full.
  void insert(Slot* slot, std::uint32_t index, std::uint64_t h) {
    *slot = {index + 1, static_cast<std::uint32_t>(h)};
    if ((std::size_t{index} + 1) * 2 > slots_.size()) grow();
  }
  // The first slot a key of hash h is looked for in, to fetch it ahead of time.
  const Slot* first(std::uint64_t h) const { return &slots_[static_cast<std::uint32_t>(h) & mask_]; }
  // Empty, keeping its size: the next chunk likely holds as many values.
  void clear() { std::fill(slots_.begin(), slots_.end(), Slot{}); }
  // Empty and small: a dictionary that filled up needs no lookups for the rest of its chunk,
  // and the next chunk grows the table again.
  void release() {
    slots_.assign(1024, Slot{});
    slots_.shrink_to_fit();
    mask_ = slots_.size() - 1;
  }

 private:
  [[gnu::noinline]] void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.index == 0) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].index != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  std::size_t mask_ = 1023;
};

// The open page's dictionary indices, packed as they come at the width the dictionary needs:
// a new entry that needs another bit writes the page's indices again one bit wider.
class Indices {
 public:
  bool empty() const { return enc_.count() == 0; }
  std::size_t bytes() const { return 1 + enc_.bytes(); }
  void put(std::uint32_t k) { enc_.put(k); }
  // Entry k has just joined the dictionary.
  void added(std::uint32_t k) {
    if (k >> enc_.bit_width()) enc_.widen(bit_width_of(k));
  }
  // A byte of bit width after `head`, the indices swapped into `values`; the next page starts
  // at the width of a dictionary of `entries`.
  void finish(std::string& head, std::string& values, std::size_t entries) {
    head.push_back(static_cast<char>(enc_.bit_width()));
    enc_.finish_swap(values);
    enc_.reset(std::max(1, bit_width_of(entries > 0 ? entries - 1 : 0)));
  }

 private:
  RleEncoder enc_{1};
};

}  // namespace

// The values of one leaf: dictionary encoded or PLAIN, with the open page's min and max.
class ValueEncoder {
 public:
  explicit ValueEncoder(PhysicalType type) : page_minmax(type) {}
  virtual ~ValueEncoder() = default;
  // Valid slot i of `a`.
  virtual Result<void> put(const Array& a, std::int64_t i) = 0;
  // Slots [b, b + n) of a top-level column: valid ones as values, a definition level for each
  // when `def` is given (a null where there is none is an error); gives the number of nulls.
  virtual Result<std::int64_t> put_flat(const Array& a, std::int64_t b, std::int64_t n, RleEncoder* def) = 0;
  virtual std::size_t page_bytes() const = 0;
  virtual std::size_t dictionary_bytes() const { return 0; }
  virtual bool dictionary_mode() const { return false; }
  virtual void fall_back() {}
  // Closes the open page: the bytes before its values appended to `head`, the values swapped
  // into `values` (empty), whose room the next page is written in. page_minmax then holds their
  // min and max until the next page starts.
  virtual Encoding finish_page(std::string& head, std::string& values) = 0;
  // The chunk's dictionary as PLAIN values, and its size; the next chunk starts a new one.
  virtual std::size_t take_dictionary(std::string&) { return 0; }
  std::int64_t page_values = 0;
  MinMax page_minmax;
  std::string column;  // the leaf's field name, for messages
};

namespace {

Error null_in_required(const std::string& column) { return format_error("Null value in the non-nullable column '" + column + "'"); }

// Calls put(i) for each valid slot of [b, b + n), giving definition levels; the null count.
template <class Put>
Result<std::int64_t> each_valid(const ValueEncoder& enc, const Array& a, std::int64_t b, std::int64_t n, RleEncoder* def, Put&& put) {
  if (!a.has_validity()) {
    if (def) def->put_run(1, static_cast<std::size_t>(n));
    for (std::int64_t i = b; i < b + n; ++i) TBX_TRY_VOID(put(i));
    return 0;
  }
  const std::uint8_t* bits = a.buffer(0).data;
  const std::int64_t off = a.offset();
  std::int64_t nulls = 0;
  for (std::int64_t i = b; i < b + n; ++i) {
    const bool valid = columnar::get_bit(bits, off + i);
    if (def) {
      def->put(valid);
    } else if (!valid) {
      return null_in_required(enc.column);
    }
    if (valid) {
      TBX_TRY_VOID(put(i));
    } else {
      ++nulls;
    }
  }
  return nulls;
}

// Narrows a little-endian decimal of `from` bytes to `to` bytes; false when it does not fit.
bool narrow_decimal(const std::uint8_t* le, std::size_t from, std::size_t to) {
  const std::uint8_t ext = (le[to - 1] & 0x80) ? 0xff : 0x00;
  for (std::size_t k = to; k < from; ++k)
    if (le[k] != ext) return false;
  return true;
}

Error decimal_range_error(const std::string& column) {
  return format_error("Decimal value out of range for the precision of column '" + column + "'");
}

// INT32, INT64 and DOUBLE values; `from_decimal` when they are the unscaled values of decimals.
template <class T>
class FixedEncoder final : public ValueEncoder {
 public:
  FixedEncoder(PhysicalType type, bool from_decimal) : ValueEncoder(type), from_decimal_(from_decimal) {}

  Result<void> put(const Array& a, std::int64_t i) override {
    T v;
    if (!get(a, i, v)) return decimal_range_error(column);
    add(v);
    return ok();
  }
  Result<std::int64_t> put_flat(const Array& a, std::int64_t b, std::int64_t n, RleEncoder* def) override {
    if (from_decimal_ || a.has_validity()) return each_valid(*this, a, b, n, def, [&](std::int64_t i) { return put(a, i); });
    // A run without nulls, the common case, straight from the array's values.
    if (def) def->put_run(1, static_cast<std::size_t>(n));
    const std::uint8_t* p = a.buffer(1).data + static_cast<std::size_t>(a.offset() + b) * sizeof(T);
    auto at = [p](std::int64_t i) {
      T v;
      std::memcpy(&v, p + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
      return v;
    };
    page_values += n;
    if (!dict_) {
      plain_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n) * sizeof(T));
      T lo = has_ ? lo_ : std::numeric_limits<T>::max(), hi = has_ ? hi_ : std::numeric_limits<T>::lowest();
      if constexpr (std::is_floating_point_v<T>) {
        // From infinities, so that a run of NaN alone leaves no bounds.
        if (!has_) lo = std::numeric_limits<T>::infinity(), hi = -std::numeric_limits<T>::infinity();
      }
      for (std::int64_t i = 0; i < n; ++i) {
        const T v = at(i);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
      if (!(lo > hi)) {
        lo_ = lo;
        hi_ = hi;
        has_ = true;
      }
      return 0;
    }
    // A dictionary of many values misses the cache on most lookups: the slots of the values a
    // little ahead are fetched while these are looked up, and the entries of those nearer.
    constexpr std::int64_t kAhead = 16, kNear = 8;
    std::uint64_t hashes[kSizeCheckValues];
    for (std::int64_t from = 0; from < n; from += kSizeCheckValues) {
      const std::int64_t m = std::min(n - from, kSizeCheckValues);
      for (std::int64_t i = 0; i < m; ++i) hashes[i] = mix(bits(at(from + i)));
      for (std::int64_t i = 0; i < m; ++i) {
        if (i + kAhead < m) __builtin_prefetch(table_.first(hashes[i + kAhead]));
        if (i + kNear < m) {
          if (const std::uint32_t k = table_.first(hashes[i + kNear])->index) __builtin_prefetch(&values_[k - 1]);
        }
        const T v = at(from + i);
        bound(v);
        look_up(v, hashes[i]);
      }
    }
    return 0;
  }
  std::size_t page_bytes() const override { return dict_ ? indices_.bytes() : plain_.size(); }
  std::size_t dictionary_bytes() const override { return values_.size() * sizeof(T); }
  bool dictionary_mode() const override { return dict_; }
  void fall_back() override {
    dict_ = false;
    table_.release();  // no more lookups in this chunk
  }

  Encoding finish_page(std::string& head, std::string& values) override {
    page_minmax.clear();
    if (has_) {
      if constexpr (std::is_floating_point_v<T>) {
        page_minmax.add_double(lo_);
        page_minmax.add_double(hi_);
      } else {
        page_minmax.add_int(lo_);
        page_minmax.add_int(hi_);
      }
    }
    has_ = false;
    page_values = 0;
    if (dict_ && !indices_.empty()) {
      indices_.finish(head, values, values_.size());
      return Encoding::RleDictionary;
    }
    values.swap(plain_);
    return Encoding::Plain;
  }
  std::size_t take_dictionary(std::string& body) override {
    body.append(reinterpret_cast<const char*>(values_.data()), values_.size() * sizeof(T));
    const std::size_t n = values_.size();
    values_.clear();
    table_.clear();
    dict_ = true;
    return n;
  }

 private:
  bool get(const Array& a, std::int64_t i, T& v) const {
    if (!from_decimal_) {
      v = a.value<T>(i);
      return true;
    }
    const std::uint8_t* le = a.fixed_bytes(i);
    if (!narrow_decimal(le, static_cast<std::size_t>(a.type()->byte_width()), sizeof(T))) return false;
    std::memcpy(&v, le, sizeof(T));
    return true;
  }
  static std::uint64_t bits(T v) {
    if constexpr (sizeof(T) == 8) {
      return std::bit_cast<std::uint64_t>(v);
    } else {
      return std::bit_cast<std::uint32_t>(v);
    }
  }
  void bound(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (v != v) return;  // NaN has no place in the order
    }
    if (!has_ || v < lo_) lo_ = v;
    if (!has_ || v > hi_) hi_ = v;
    has_ = true;
  }
  void add(T v) {
    ++page_values;
    bound(v);
    if (dict_) {
      look_up(v);
    } else {
      plain_.append(reinterpret_cast<const char*>(&v), sizeof(T));
    }
  }
  // The value's dictionary index into the page, the value into the dictionary if new.
  void look_up(T v) { look_up(v, mix(bits(v))); }
  void look_up(T v, std::uint64_t h) {
    const std::uint64_t key = bits(v);
    IndexTable::Slot* slot = table_.find(h, [&](std::uint32_t k) { return bits(values_[k]) == key; });
    if (slot->index != 0) {
      indices_.put(slot->index - 1);
      return;
    }
    values_.push_back(v);
    const auto k = static_cast<std::uint32_t>(values_.size() - 1);
    table_.insert(slot, k, h);
    indices_.added(k);
    indices_.put(k);
  }

  IndexTable table_;
  bool from_decimal_;
  bool dict_ = true;
  std::vector<T> values_;
  Indices indices_;
  std::string plain_;
  T lo_{}, hi_{};
  bool has_ = false;
};

// BYTE_ARRAY values (text and binary) and FIXED_LEN_BYTE_ARRAY decimals (big-endian).
class BytesEncoder final : public ValueEncoder {
 public:
  BytesEncoder(PhysicalType type, std::size_t fixed_len) : ValueEncoder(type), fixed_len_(fixed_len), plain_minmax_(type) {}

  Result<void> put(const Array& a, std::int64_t i) override {
    if (fixed_len_ == 0) {
      add(a.bytes(i));
      return ok();
    }
    const std::uint8_t* le = a.fixed_bytes(i);
    if (!narrow_decimal(le, static_cast<std::size_t>(a.type()->byte_width()), fixed_len_)) return decimal_range_error(column);
    char be[32];
    for (std::size_t k = 0; k < fixed_len_; ++k) be[k] = static_cast<char>(le[fixed_len_ - 1 - k]);
    add({be, fixed_len_});
    return ok();
  }
  Result<std::int64_t> put_flat(const Array& a, std::int64_t b, std::int64_t n, RleEncoder* def) override {
    if (fixed_len_ == 0 && a.id() != TypeId::LargeUtf8 && a.id() != TypeId::LargeBinary) {
      const std::uint8_t* offsets = a.buffer(1).data + static_cast<std::size_t>(a.offset()) * 4;
      const char* data = reinterpret_cast<const char*>(a.buffer(2).data);
      auto value = [&](std::int64_t i) {
        std::int32_t o[2];
        std::memcpy(o, offsets + static_cast<std::size_t>(i) * 4, 8);
        return std::string_view(data + o[0], static_cast<std::size_t>(o[1] - o[0]));
      };
      if (!dict_) {
        // Room for the run at once: its bytes and a length before each value.
        std::int32_t o[2];
        std::memcpy(&o[0], offsets + static_cast<std::size_t>(b) * 4, 4);
        std::memcpy(&o[1], offsets + static_cast<std::size_t>(b + n) * 4, 4);
        plain_.reserve(plain_.size() + static_cast<std::size_t>(o[1] - o[0]) + static_cast<std::size_t>(n) * 4);
        return each_valid(*this, a, b, n, def, [&](std::int64_t i) -> Result<void> {
          add(value(i));
          return ok();
        });
      }
      // The hashes of the run first, apart from the lookups that wait on them, and the slots
      // of those a little ahead fetched.
      std::uint64_t hashes[kSizeCheckValues];
      std::int64_t nulls = 0;
      for (std::int64_t from = 0; from < n; from += kSizeCheckValues) {
        const std::int64_t m = std::min(n - from, kSizeCheckValues);
        for (std::int64_t i = 0; i < m; ++i) {
          const std::string_view v = value(b + from + i);
          hashes[i] = hash_bytes(v.data(), v.size());
        }
        TBX_TRY(std::int64_t run_nulls, each_valid(*this, a, b + from, m, def, [&](std::int64_t i) -> Result<void> {
          const std::int64_t at = i - b - from;
          if (at + 16 < m) __builtin_prefetch(table_.first(hashes[at + 16]));
          add_to_dictionary(value(i), hashes[at]);
          return ok();
        }));
        nulls += run_nulls;
      }
      return nulls;
    }
    return each_valid(*this, a, b, n, def, [&](std::int64_t i) { return put(a, i); });
  }
  std::size_t page_bytes() const override { return dict_ ? indices_.bytes() : plain_.size(); }
  std::size_t dictionary_bytes() const override { return data_.size(); }
  bool dictionary_mode() const override { return dict_; }
  void fall_back() override {
    dict_ = false;
    table_.release();  // no more lookups in this chunk
  }

  Encoding finish_page(std::string& head, std::string& values) override {
    page_values = 0;
    page_minmax.clear();
    if (dict_) {
      // Each entry once, the first time the page meets it.
      for (std::uint32_t k : page_entries_) page_minmax.add_bytes(entry(k));
      page_entries_.clear();
      ++page_mark_;
      if (!indices_.empty()) {
        indices_.finish(head, values, entries_.size());
        return Encoding::RleDictionary;
      }
      return Encoding::Plain;
    }
    page_minmax.merge(plain_minmax_);
    plain_minmax_.clear();
    values.swap(plain_);
    return Encoding::Plain;
  }
  std::size_t take_dictionary(std::string& body) override {
    body.swap(data_);
    const std::size_t n = entries_.size();
    entries_.clear();
    marks_.clear();
    table_.clear();
    dict_ = true;
    return n;
  }

 private:
  struct Entry {
    std::uint32_t at, len;
  };
  std::string_view entry(std::uint32_t k) const { return {data_.data() + entries_[k].at, entries_[k].len}; }

  void add(std::string_view v) {
    if (!dict_) {
      ++page_values;
      const std::size_t at = plain_.size(), prefix = fixed_len_ == 0 ? 4 : 0;
      plain_.resize_and_overwrite(at + prefix + v.size(), [&](char* p, std::size_t size) {
        const auto len = static_cast<std::uint32_t>(v.size());
        if (prefix) std::memcpy(p + at, &len, 4);
        std::memcpy(p + at + prefix, v.data(), v.size());
        return size;
      });
      plain_minmax_.add_bytes(v);
      return;
    }
    add_to_dictionary(v, hash_bytes(v.data(), v.size()));
  }
  // A value of hash h in dictionary mode.
  void add_to_dictionary(std::string_view v, std::uint64_t h) {
    ++page_values;
    IndexTable::Slot* slot = table_.find(h, [&](std::uint32_t k) {
      const Entry& e = entries_[k];
      return e.len == v.size() && same_bytes(data_.data() + e.at, v.data(), v.size());
    });
    std::uint32_t k;
    if (slot->index == 0) {
      if (fixed_len_ == 0) put_u32(data_, static_cast<std::uint32_t>(v.size()));
      entries_.push_back({static_cast<std::uint32_t>(data_.size()), static_cast<std::uint32_t>(v.size())});
      data_.append(v);
      marks_.push_back(0);
      k = static_cast<std::uint32_t>(entries_.size() - 1);
      table_.insert(slot, k, h);
      indices_.added(k);
    } else {
      k = slot->index - 1;
    }
    if (marks_[k] != page_mark_) {
      marks_[k] = page_mark_;
      page_entries_.push_back(k);
    }
    indices_.put(k);
  }

  std::size_t fixed_len_;
  bool dict_ = true;
  std::string data_;  // the dictionary, PLAIN encoded
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> marks_;  // the page an entry was last met in
  std::uint32_t page_mark_ = 1;
  std::vector<std::uint32_t> page_entries_;
  IndexTable table_;
  Indices indices_;
  std::string plain_;
  MinMax plain_minmax_;
};

// BOOLEAN values: always PLAIN (bit-packed), there being only two.
class BoolEncoder final : public ValueEncoder {
 public:
  BoolEncoder() : ValueEncoder(PhysicalType::Boolean) {}
  Result<void> put(const Array& a, std::int64_t i) override {
    add(a.bool_value(i));
    return ok();
  }
  Result<std::int64_t> put_flat(const Array& a, std::int64_t b, std::int64_t n, RleEncoder* def) override {
    return each_valid(*this, a, b, n, def, [&](std::int64_t i) { return put(a, i); });
  }
  std::size_t page_bytes() const override { return plain_.size(); }
  Encoding finish_page(std::string&, std::string& values) override {
    page_minmax.clear();
    if (seen_[0]) page_minmax.add_bool(false);
    if (seen_[1]) page_minmax.add_bool(true);
    seen_[0] = seen_[1] = false;
    values.swap(plain_);
    count_ = 0;
    page_values = 0;
    return Encoding::Plain;
  }

 private:
  void add(bool v) {
    if ((count_ & 7) == 0) plain_.push_back(0);
    if (v) plain_.back() = static_cast<char>(plain_.back() | (1 << (count_ & 7)));
    seen_[v] = true;
    ++count_;
    ++page_values;
  }
  std::string plain_;
  std::int64_t count_ = 0;
  bool seen_[2] = {false, false};
};

std::unique_ptr<ValueEncoder> make_encoder(const SchemaElement& leaf) {
  const bool decimal = leaf.logical_type.kind == LogicalType::Kind::Decimal;
  switch (*leaf.type) {
    case PhysicalType::Boolean: return std::make_unique<BoolEncoder>();
    case PhysicalType::Int32: return std::make_unique<FixedEncoder<std::int32_t>>(PhysicalType::Int32, decimal);
    case PhysicalType::Int64: return std::make_unique<FixedEncoder<std::int64_t>>(PhysicalType::Int64, decimal);
    case PhysicalType::Double: return std::make_unique<FixedEncoder<double>>(PhysicalType::Double, false);
    case PhysicalType::FixedLenByteArray:
      return std::make_unique<BytesEncoder>(PhysicalType::FixedLenByteArray, static_cast<std::size_t>(leaf.type_length));
    default: return std::make_unique<BytesEncoder>(PhysicalType::ByteArray, 0);
  }
}

// Whether consecutive pages' bounds never fall (or never rise); pages without values aside.
BoundaryOrder boundary_order(PhysicalType type, const ColumnIndex& ci) {
  bool up = true, down = true;
  std::size_t last = SIZE_MAX;
  for (std::size_t i = 0; i < ci.null_pages.size(); ++i) {
    if (ci.null_pages[i]) continue;
    if (last != SIZE_MAX) {
      const int lo = compare_plain(type, ci.min_values[last], ci.min_values[i]);
      const int hi = compare_plain(type, ci.max_values[last], ci.max_values[i]);
      if (lo > 0 || hi > 0) up = false;
      if (lo < 0 || hi < 0) down = false;
    }
    last = i;
  }
  return up ? BoundaryOrder::Ascending : down ? BoundaryOrder::Descending : BoundaryOrder::Unordered;
}

}  // namespace

ColumnWriter::ColumnWriter(std::vector<Step> path, std::vector<std::string> names, const SchemaElement& leaf, PagePool& pool)
    : path_(std::move(path)),
      names_(std::move(names)),
      leaf_(leaf),
      enc_(make_encoder(leaf)),
      pool_(&pool),
      chunk_minmax_(*leaf.type) {
  utf8_ = leaf.logical_type.kind == LogicalType::Kind::String;
  enc_->column = path_.back().name;
  for (const Step& s : path_) {
    max_def_ = static_cast<std::int16_t>(max_def_ + (s.nullable ? 1 : 0) + (s.kind == Step::Kind::List ? 1 : 0));
    if (s.kind == Step::Kind::List) ++max_rep_;
  }
  def_.reset(bit_width_of(static_cast<std::uint64_t>(max_def_)));
  rep_.reset(bit_width_of(static_cast<std::uint64_t>(max_rep_)));
}

ColumnWriter::~ColumnWriter() = default;

std::size_t ColumnWriter::buffered_bytes() const {
  return static_cast<std::size_t>(chunk_bytes_) + def_.bytes() + rep_.bytes() + enc_->page_bytes() + enc_->dictionary_bytes();
}

Result<void> ColumnWriter::write_column(const Array& column, std::int64_t length) {
  if (path_.size() == 1) {
    // A top-level leaf: the slots in runs up to the next size check.
    RleEncoder* def = max_def_ > 0 ? &def_ : nullptr;
    for (std::int64_t i = 0; i < length;) {
      const std::int64_t n = std::min(length - i, kSizeCheckValues - since_check_);
      if (column.id() == TypeId::Null) {
        if (!def) return null_in_required(enc_->column);
        def->put_run(0, static_cast<std::size_t>(n));
        nulls_ += n;
      } else {
        TBX_TRY(std::int64_t nulls, enc_->put_flat(column, i, n, def));
        nulls_ += nulls;
      }
      entries_ += n;
      rows_ += n;
      since_check_ += n;
      i += n;
      if (since_check_ >= kSizeCheckValues) check_sizes();
    }
    return ok();
  }
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t before = entries_;
    TBX_TRY_VOID(shred(0, column, i, 0, 0));
    ++rows_;
    // Pages end where rows do, so that the offset index can place them.
    since_check_ += entries_ - before;
    if (since_check_ >= kSizeCheckValues) check_sizes();
  }
  return ok();
}

Result<void> ColumnWriter::shred(std::size_t depth, const Array& a, std::int64_t i, std::int16_t def, std::int16_t rep) {
  const Step& s = path_[depth];
  if (a.is_null(i)) {
    if (!s.nullable) return format_error("Null value in the non-nullable column '" + s.name + "'");
    push_levels(def, rep);
    ++nulls_;
    return ok();
  }
  if (s.nullable) ++def;
  switch (s.kind) {
    case Step::Kind::Leaf:
      push_levels(def, rep);
      return enc_->put(a, i);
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

void ColumnWriter::check_sizes() {
  since_check_ = 0;
  const std::size_t levels = def_.bytes() + rep_.bytes();
  if (enc_->dictionary_mode() && enc_->dictionary_bytes() >= kDictionaryPageBytes) {
    // The dictionary is full: the pages so far keep it, the rest of the chunk is PLAIN.
    flush_page();
    enc_->fall_back();
  } else if (levels + enc_->page_bytes() >= kDataPageBytes) {
    flush_page();
  }
}

void ColumnWriter::flush_page() {
  if (entries_ == 0) return;
  // Each level stream with its length before it, then the values.
  levels_.clear();
  auto levels = [this](RleEncoder& e) {
    const std::size_t at = levels_.size();
    put_u32(levels_, 0);
    e.finish(levels_);
    const auto n = static_cast<std::uint32_t>(levels_.size() - at - 4);
    std::memcpy(levels_.data() + at, &n, 4);
  };
  if (max_rep_ > 0) levels(rep_);
  if (max_def_ > 0) levels(def_);
  const bool null_page = enc_->page_values == 0;
  Page& page = pages_.emplace_back();
  page.values = pool_->take();
  const Encoding encoding = enc_->finish_page(levels_, page.values);
  pool_->fit(page.values);
  const MinMax& mm = enc_->page_minmax;
  PageHeader h;
  h.type = PageType::DataPage;
  h.uncompressed_page_size = static_cast<std::int32_t>(levels_.size() + page.values.size());
  h.compressed_page_size = h.uncompressed_page_size;
  DataPageHeader d;
  d.num_values = static_cast<std::int32_t>(entries_);
  d.encoding = encoding;
  d.statistics = make_statistics(mm, nulls_);
  h.data_page = d;
  serialize(page.head, h);
  page.head.append(levels_);
  offset_index_.page_locations.push_back(PageLocation{chunk_bytes_, static_cast<std::int32_t>(page.size()), chunk_rows_});
  chunk_bytes_ += static_cast<std::int64_t>(page.size());
  column_index_.null_pages.push_back(null_page);
  column_index_.null_counts.push_back(nulls_);
  if (null_page || !mm.has_value()) {
    // A page whose only values are NaN has no bounds to give.
    if (!null_page) column_index_valid_ = false;
    column_index_.min_values.emplace_back();
    column_index_.max_values.emplace_back();
  } else {
    column_index_.min_values.push_back(truncate_min(mm.min_plain(), kColumnIndexTruncate, utf8_));
    column_index_.max_values.push_back(truncate_max(mm.max_plain(), kColumnIndexTruncate, utf8_));
  }
  chunk_minmax_.merge(mm);
  (encoding == Encoding::RleDictionary ? dict_pages_ : plain_pages_) += 1;
  chunk_values_ += entries_;
  chunk_nulls_ += nulls_;
  chunk_rows_ += rows_;
  entries_ = nulls_ = rows_ = 0;
}

void ColumnWriter::finish_chunk(std::vector<Page>& pages, ColumnMetaData& md, ChunkIndex& index) {
  flush_page();
  pages.clear();
  std::string dict = pool_->take();
  const std::size_t dict_size = enc_->take_dictionary(dict);
  std::int64_t data_start = 0;
  if (dict_size > 0) {
    PageHeader h;
    h.type = PageType::DictionaryPage;
    h.uncompressed_page_size = static_cast<std::int32_t>(dict.size());
    h.compressed_page_size = h.uncompressed_page_size;
    h.dictionary_page = DictionaryPageHeader{static_cast<std::int32_t>(dict_size), Encoding::Plain};
    Page& page = pages.emplace_back();
    serialize(page.head, h);
    page.values = std::move(dict);
    pool_->fit(page.values);
    md.dictionary_page_offset = 0;
    data_start = static_cast<std::int64_t>(page.size());
  } else {
    pool_->give(std::move(dict));
  }
  for (Page& p : pages_) pages.push_back(std::move(p));
  pages_.clear();
  const std::int64_t total = data_start + chunk_bytes_;
  chunk_bytes_ = 0;
  md.type = *leaf_.type;
  md.encodings.clear();
  if (dict_size > 0 || plain_pages_ > 0) md.encodings.push_back(Encoding::Plain);
  md.encodings.push_back(Encoding::Rle);
  if (dict_pages_ > 0) md.encodings.push_back(Encoding::RleDictionary);
  md.encoding_stats.clear();
  if (dict_size > 0) md.encoding_stats.push_back({PageType::DictionaryPage, Encoding::Plain, 1});
  if (dict_pages_ > 0) md.encoding_stats.push_back({PageType::DataPage, Encoding::RleDictionary, dict_pages_});
  if (plain_pages_ > 0) md.encoding_stats.push_back({PageType::DataPage, Encoding::Plain, plain_pages_});
  md.path_in_schema = names_;
  md.codec = Codec::Uncompressed;
  md.num_values = chunk_values_;
  md.total_uncompressed_size = total;
  md.total_compressed_size = total;
  md.data_page_offset = data_start;
  md.statistics = make_statistics(chunk_minmax_, chunk_nulls_);
  for (PageLocation& p : offset_index_.page_locations) p.offset += data_start;
  index.offsets = std::move(offset_index_);
  if (column_index_valid_) {
    column_index_.boundary_order = boundary_order(*leaf_.type, column_index_);
    index.column = std::move(column_index_);
  } else {
    index.column.reset();
  }
  offset_index_ = {};
  column_index_ = {};
  column_index_valid_ = true;
  chunk_minmax_.clear();
  chunk_values_ = chunk_nulls_ = chunk_rows_ = 0;
  dict_pages_ = plain_pages_ = 0;
}

}  // namespace tbx::parquet::format
