#include "columnar/c_data.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace tbx::columnar {

namespace {

Error bad(std::string what) { return columnar_error("Arrow C data interface: " + what); }

// Releases a schema when the import is done with it, whatever the outcome.
struct SchemaGuard {
  ArrowSchema* s;
  ~SchemaGuard() {
    if (s && s->release) s->release(s);
  }
};

bool parse_int(std::string_view s, std::int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

Result<TimeUnit> unit_of(char c) {
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Millisecond;
    case 'u': return TimeUnit::Microsecond;
    case 'n': return TimeUnit::Nanosecond;
    default: return bad(std::string("unknown time unit '") + c + "'");
  }
}

Result<TypePtr> parse_format(std::string_view f, std::vector<Field> kids, const ArrowSchema& s) {
  auto need = [&](std::size_t n) -> Result<void> {
    if (kids.size() != n) return bad("format '" + std::string(f) + "' needs " + std::to_string(n) + " child(ren)");
    return ok();
  };
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return DataType::null();
      case 'b': return DataType::boolean();
      case 'c': return DataType::int8();
      case 'C': return DataType::uint8();
      case 's': return DataType::int16();
      case 'S': return DataType::uint16();
      case 'i': return DataType::int32();
      case 'I': return DataType::uint32();
      case 'l': return DataType::int64();
      case 'L': return DataType::uint64();
      case 'e': return DataType::float16();
      case 'f': return DataType::float32();
      case 'g': return DataType::float64();
      case 'z': return DataType::binary();
      case 'Z': return DataType::large_binary();
      case 'u': return DataType::utf8();
      case 'U': return DataType::large_utf8();
      default: break;
    }
  }
  if (f == "vz") return DataType::binary_view();
  if (f == "vu") return DataType::utf8_view();
  if (f.starts_with("d:")) {
    std::string_view rest = f.substr(2);
    std::int64_t parts[3] = {0, 0, 128};
    int n = 0;
    while (n < 3) {
      auto comma = rest.find(',');
      if (!parse_int(rest.substr(0, comma), parts[n])) return bad("bad decimal format '" + std::string(f) + "'");
      ++n;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    if (n < 2) return bad("bad decimal format '" + std::string(f) + "'");
    const auto w = parts[2];
    if (w != 32 && w != 64 && w != 128 && w != 256) return bad("decimal bit width " + std::to_string(w));
    return DataType::decimal(static_cast<int>(w), static_cast<int>(parts[0]), static_cast<int>(parts[1]));
  }
  if (f.starts_with("w:")) {
    std::int64_t w;
    if (!parse_int(f.substr(2), w) || w <= 0 || w > (1 << 30)) return bad("bad fixed-size binary format");
    return DataType::fixed_size_binary(static_cast<int>(w));
  }
  if (f == "tdD") return DataType::date32();
  if (f == "tdm") return DataType::date64();
  if (f.size() == 3 && f.starts_with("tt")) {
    TBX_TRY(TimeUnit u, unit_of(f[2]));
    return (u == TimeUnit::Second || u == TimeUnit::Millisecond) ? DataType::time32(u) : DataType::time64(u);
  }
  if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
    TBX_TRY(TimeUnit u, unit_of(f[2]));
    std::string_view tz = f.substr(4);
    return DataType::timestamp(u, tz.empty() ? std::nullopt : std::optional<std::string>(std::string(tz)));
  }
  if (f.size() == 3 && f.starts_with("tD")) {
    TBX_TRY(TimeUnit u, unit_of(f[2]));
    return DataType::duration(u);
  }
  if (f == "tiM") return DataType::interval(IntervalUnit::YearMonth);
  if (f == "tiD") return DataType::interval(IntervalUnit::DayTime);
  if (f == "tin") return DataType::interval(IntervalUnit::MonthDayNano);
  if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") {
    TBX_TRY_VOID(need(1));
    if (f == "+l") return DataType::list(std::move(kids[0]));
    if (f == "+L") return DataType::large_list(std::move(kids[0]));
    if (f == "+vl") return DataType::list_view(std::move(kids[0]));
    return DataType::large_list_view(std::move(kids[0]));
  }
  if (f.starts_with("+w:")) {
    std::int64_t n;
    if (!parse_int(f.substr(3), n) || n < 0 || n > (1 << 30)) return bad("bad fixed-size list format");
    TBX_TRY_VOID(need(1));
    return DataType::fixed_size_list(std::move(kids[0]), static_cast<std::int32_t>(n));
  }
  if (f == "+s") return DataType::struct_(std::move(kids));
  if (f == "+m") {
    TBX_TRY_VOID(need(1));
    if (!kids[0].type->is(TypeId::Struct) || kids[0].type->num_fields() != 2) return bad("map entries must be a struct of two");
    return DataType::map(std::move(kids[0]), (s.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0);
  }
  if (f == "+r") {
    TBX_TRY_VOID(need(2));
    return DataType::run_end_encoded(std::move(kids[0]), std::move(kids[1]));
  }
  if (f.starts_with("+ud:") || f.starts_with("+us:")) {
    std::vector<std::int32_t> codes;
    std::string_view rest = f.substr(4);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::int64_t c;
      if (!parse_int(rest.substr(0, comma), c) || c < 0 || c > 127) return bad("bad union format");
      codes.push_back(static_cast<std::int32_t>(c));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    if (codes.size() != kids.size()) return bad("union type ids do not match its children");
    if (f[2] == 'd') return DataType::dense_union(std::move(kids), std::move(codes));
    return DataType::sparse_union(std::move(kids), std::move(codes));
  }
  return bad("unknown format '" + std::string(f) + "'");
}

KeyValueMetadata parse_metadata(const char* md) {
  KeyValueMetadata out;
  if (!md) return out;
  auto read32 = [&](const char*& p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
  };
  const char* p = md;
  const std::int32_t n = read32(p);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t kl = read32(p);
    std::string k(p, static_cast<std::size_t>(std::max(kl, 0)));
    p += std::max(kl, 0);
    const std::int32_t vl = read32(p);
    std::string v(p, static_cast<std::size_t>(std::max(vl, 0)));
    p += std::max(vl, 0);
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

Result<Field> read_field(const ArrowSchema& s, int depth) {
  if (depth > 64) return bad("schema nested too deep");
  if (!s.format) return bad("schema without a format");
  if (s.n_children < 0 || (s.n_children > 0 && !s.children)) return bad("bad child count");
  std::vector<Field> kids;
  kids.reserve(static_cast<std::size_t>(s.n_children));
  for (std::int64_t i = 0; i < s.n_children; ++i) {
    if (!s.children[i]) return bad("missing child schema");
    TBX_TRY(Field k, read_field(*s.children[i], depth + 1));
    kids.push_back(std::move(k));
  }
  TBX_TRY(TypePtr type, parse_format(s.format, std::move(kids), s));
  Field out;
  out.name = s.name ? s.name : "";
  out.nullable = (s.flags & ARROW_FLAG_NULLABLE) != 0;
  out.metadata = parse_metadata(s.metadata);
  for (const auto& [k, v] : out.metadata)
    if (k == "ARROW:extension:name") type = DataType::extension(v, type);
  if (s.dictionary) {
    if (!is_integer(type->id())) return bad("dictionary indices must be integers");
    TBX_TRY(Field values, read_field(*s.dictionary, depth + 1));
    type = DataType::dictionary(type, values.type, (s.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0);
  }
  out.type = std::move(type);
  return out;
}

struct ArrayOwner {
  ArrowArray array;
  ~ArrayOwner() {
    if (array.release) array.release(&array);
  }
};

bool checked_size(std::uint64_t items, std::uint64_t width, std::size_t& out) {
  unsigned __int128 n = static_cast<unsigned __int128>(items) * width;
  if (n > (static_cast<unsigned __int128>(1) << 62)) return false;
  out = static_cast<std::size_t>(n);
  return true;
}

Result<ArrayPtr> build(const std::shared_ptr<ArrayOwner>& owner, const ArrowArray& a, const TypePtr& type, int depth) {
  if (depth > 64) return bad("array nested too deep");
  const DataType& st = storage_type(*type);
  if (a.length < 0 || a.offset < 0 || a.n_buffers < 0 || a.n_children < 0) return bad("negative length, offset or count");
  switch (st.id()) {
    case TypeId::Utf8View:
    case TypeId::BinaryView:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::RunEndEncoded: return bad("arrays of type " + st.to_string() + " are not supported");
    default: break;
  }
  const int count = buffer_count(st);
  if (a.n_buffers != count) return bad(st.to_string() + " array with " + std::to_string(a.n_buffers) + " buffers");
  if (static_cast<std::size_t>(a.n_children) != st.num_fields())
    return bad(st.to_string() + " array with " + std::to_string(a.n_children) + " children");
  if ((count > 0 && !a.buffers) || (a.n_children > 0 && !a.children)) return bad("missing buffer or child pointers");
  const std::uint64_t end = static_cast<std::uint64_t>(a.offset) + static_cast<std::uint64_t>(a.length);
  std::vector<Buffer> buffers(static_cast<std::size_t>(count));
  auto set = [&](int i, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(a.buffers[i]);
    buffers[static_cast<std::size_t>(i)] = p ? Buffer{owner, p, size} : Buffer{};
  };
  std::size_t size = 0;
  const bool has_validity = st.id() != TypeId::Null && st.id() != TypeId::SparseUnion && st.id() != TypeId::DenseUnion;
  if (has_validity && count > 0) set(0, static_cast<std::size_t>((end + 7) / 8));
  if (has_validity && count > 0 && !a.buffers[0] && a.null_count != 0) return bad("nulls without a validity bitmap");
  switch (st.id()) {
    case TypeId::Null:
    case TypeId::Struct:
    case TypeId::FixedSizeList: break;
    case TypeId::Boolean: set(1, static_cast<std::size_t>((end + 7) / 8)); break;
    case TypeId::SparseUnion: set(0, static_cast<std::size_t>(end)); break;
    case TypeId::DenseUnion:
      set(0, static_cast<std::size_t>(end));
      if (!checked_size(end, 4, size)) return bad("array too long");
      set(1, size);
      break;
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: {
      const bool wide = st.id() == TypeId::LargeUtf8 || st.id() == TypeId::LargeBinary || st.id() == TypeId::LargeList;
      const std::uint64_t w = wide ? 8 : 4;
      if (!checked_size(end + 1, w, size)) return bad("array too long");
      set(1, size);
      const bool has_data = st.id() != TypeId::List && st.id() != TypeId::LargeList && st.id() != TypeId::Map;
      if (has_data) {
        // The data buffer ends at the last offset.
        std::int64_t last = 0;
        if (a.buffers[1]) {
          const auto* off = static_cast<const std::uint8_t*>(a.buffers[1]) + end * w;
          if (wide) {
            std::memcpy(&last, off, 8);
          } else {
            std::int32_t l32;
            std::memcpy(&l32, off, 4);
            last = l32;
          }
        } else if (a.length > 0) {
          return bad("missing offsets buffer");
        }
        if (last < 0) return bad("negative offset");
        set(2, static_cast<std::size_t>(last));
      }
      break;
    }
    default:
      if (st.byte_width() <= 0) return bad("arrays of type " + st.to_string() + " are not supported");
      if (!checked_size(end, static_cast<std::uint64_t>(st.byte_width()), size)) return bad("array too long");
      set(1, size);
      break;
  }
  for (int i = has_validity ? 1 : 0; i < count; ++i)
    if (!buffers[static_cast<std::size_t>(i)].data && a.length > 0 && !(st.id() == TypeId::Utf8 || st.id() == TypeId::Binary ||
                                                                        st.id() == TypeId::LargeUtf8 || st.id() == TypeId::LargeBinary))
      return bad("missing buffer " + std::to_string(i));
  std::vector<ArrayPtr> children;
  for (std::int64_t i = 0; i < a.n_children; ++i) {
    if (!a.children[i]) return bad("missing child array");
    TBX_TRY(ArrayPtr c, build(owner, *a.children[i], st.field(static_cast<std::size_t>(i)).type, depth + 1));
    children.push_back(std::move(c));
  }
  ArrayPtr dict;
  if (st.id() == TypeId::Dictionary) {
    if (!a.dictionary) return bad("dictionary array missing");
    TBX_TRY(dict, build(owner, *a.dictionary, st.value_type(), depth + 1));
  }
  const std::int64_t nulls = (has_validity && count > 0 && !a.buffers[0]) ? 0 : -1;
  return ArrayPtr(std::make_shared<Array>(type, a.length, a.offset, nulls, std::move(buffers), std::move(children), dict));
}

}  // namespace

Result<Field> import_field(ArrowSchema* schema) {
  if (!schema || !schema->release) return bad("the schema is released");
  SchemaGuard guard{schema};
  return read_field(*schema, 0);
}

Result<Schema> import_schema(ArrowSchema* schema) {
  TBX_TRY(Field f, import_field(schema));
  if (!f.type->is(TypeId::Struct)) return bad("a record batch schema must be a struct, not " + f.type->to_string());
  return Schema{f.type->fields(), f.metadata};
}

Result<ArrayPtr> import_array(ArrowArray* array, const TypePtr& type) {
  if (!array || !array->release) return bad("the array is released");
  auto owner = std::make_shared<ArrayOwner>();
  owner->array = *array;
  array->release = nullptr;  // moved: the owner releases it
  TBX_TRY(ArrayPtr a, build(owner, owner->array, type, 0));
  TBX_TRY_VOID(validate(*a));
  return a;
}

}  // namespace tbx::columnar
