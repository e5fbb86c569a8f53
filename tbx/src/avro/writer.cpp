#include "avro/writer.hpp"

#include <boost/multiprecision/cpp_int.hpp>

#include <cmath>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

#include "avro/container/binary.hpp"
#include "avro/container/file_writer.hpp"
#include "reader/coerce.hpp"
#include "jsonlib/number.hpp"

namespace tbx::avro::writer {
namespace {

using container::Kind;
using container::Logical;
using container::Node;
using container::NodeId;
using container::Schema;
using tbx::reader::DataType;
using tbx::reader::TypeKind;
using tbx::reader::Value;
using tbx::reader::ValueKind;

constexpr std::string_view kNameRule = R"(^((?P<namespace>[A-Za-z_][A-Za-z0-9_\.]*)*\.)?(?P<name>[A-Za-z_][A-Za-z0-9_]*)$)";

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Splits a full name into namespace and name by the naming rule.
Result<std::pair<std::string, std::string>> parse_name(const std::string& full) {
  const std::size_t dot = full.rfind('.');
  const std::string_view space = dot == std::string::npos ? std::string_view() : std::string_view(full).substr(0, dot);
  const std::string_view name = dot == std::string::npos ? std::string_view(full) : std::string_view(full).substr(dot + 1);
  bool ok = !name.empty() && name_start(name[0]);
  for (char c : name) ok = ok && name_char(c);
  if (!space.empty()) {
    ok = ok && name_start(space[0]);
    for (char c : space) ok = ok && (name_char(c) || c == '.');
  }
  if (!ok) {
    return Error::input("Invalid schema name " + full + ". It must match the regex '" + std::string(kNameRule) + "'");
  }
  return std::pair{std::string(space), std::string(name)};
}

NodeId add_kind(Schema& s, Kind kind, Logical logical = Logical::None) {
  Node n;
  n.kind = kind;
  n.logical = logical;
  return s.add(std::move(n));
}

// Full names of the records built so far: Avro allows each name once, and a file that named two
// records alike could not be read back.
using Names = std::unordered_set<std::string>;

Result<NodeId> build(Schema& s, Names& names, const DataType& t, const std::string& name) {
  switch (t.kind()) {
    case TypeKind::Null: return add_kind(s, Kind::Null);
    case TypeKind::Bool: return add_kind(s, Kind::Boolean);
    case TypeKind::String: return add_kind(s, Kind::String);
    case TypeKind::Binary: return add_kind(s, Kind::Bytes);
    case TypeKind::Int: return add_kind(s, Kind::Long);
    case TypeKind::Int128: return add_kind(s, Kind::String);
    case TypeKind::Decimal: {
      Node n;
      n.kind = Kind::Bytes;
      n.logical = Logical::Decimal;
      n.precision = t.precision();
      n.scale = t.scale();
      return s.add(std::move(n));
    }
    case TypeKind::Float: return add_kind(s, Kind::Double);
    case TypeKind::Array: {
      TBX_TRY(const NodeId items, build(s, names, t.element(), name));
      Node n;
      n.kind = Kind::Array;
      n.items = items;
      return s.add(std::move(n));
    }
    case TypeKind::Object: {
      Node n;
      n.kind = Kind::Record;
      for (const tbx::reader::Field& f : t.fields()) {
        TBX_TRY(NodeId type, build(s, names, f.data_type, name + "." + f.name));
        if (f.is_nullable && !f.data_type.is(TypeKind::Null)) {
          Node u;
          u.kind = Kind::Union;
          u.branches = {add_kind(s, Kind::Null), type};
          type = s.add(std::move(u));
        }
        n.fields.push_back({f.name, type});
      }
      TBX_TRY(auto parts, parse_name(name));
      if (!names.insert(name).second) return Error::input("Duplicate schema name " + name);
      n.space = std::move(parts.first);
      n.name = std::move(parts.second);
      return s.add(std::move(n));
    }
    case TypeKind::DateTime: return add_kind(s, Kind::Long, Logical::TimestampMillis);
    case TypeKind::Time: return add_kind(s, Kind::Int, Logical::TimeMillis);
  }
  return Error::input("Unknown data type");
}

// The unscaled value as its shortest big-endian two's-complement bytes (zero is one 0x00 byte).
void append_twos_complement(std::string& out, const BigInt& v) {
  const bool negative = v < 0;
  // A negative v is the complement of |v| - 1.
  const BigInt m = negative ? BigInt(-v - 1) : v;
  std::vector<unsigned char> bytes;
  boost::multiprecision::export_bits(m, std::back_inserter(bytes), 8, true);
  if (m == 0) bytes.assign(1, 0);
  if (bytes[0] & 0x80) bytes.insert(bytes.begin(), 0);
  container::encode::long_value(out, static_cast<std::int64_t>(bytes.size()));
  for (unsigned char b : bytes) out.push_back(static_cast<char>(negative ? ~b : b));
}

std::string schema_label(const Node& n) {
  std::string s(container::kind_text(n.kind));
  if (n.kind == Kind::Record) s += " " + n.full_name();
  return s;
}

Error mismatch(const Value& v, const Node& n) {
  return Error::output_text("Value " + std::string(tbx::reader::kind_name(v.kind())) + " does not match the schema " +
                            schema_label(n));
}

// Whether a value of this kind can stand in a datum of this node (a union picks its branch so).
bool accepts(const Node& n, const Value& v) {
  switch (n.kind) {
    case Kind::Null: return v.is_null();
    case Kind::Boolean: return v.is(ValueKind::Bool);
    case Kind::Int: return v.is(ValueKind::Int) || (v.is(ValueKind::Time) && n.logical == Logical::TimeMillis);
    case Kind::Long: return v.is(ValueKind::Int) || v.is(ValueKind::DateTime);
    case Kind::Double: return v.is(ValueKind::Float);
    case Kind::Bytes: return v.is(ValueKind::Binary) || (v.is(ValueKind::Decimal) && n.logical == Logical::Decimal);
    case Kind::String: return v.is(ValueKind::String) || v.is(ValueKind::Int128);
    case Kind::Array: return v.is(ValueKind::Array);
    case Kind::Record: return v.is(ValueKind::Object);
    default: return false;
  }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Result<container::Schema> schema_to_avro(const DataType& type, std::string name) {
  Schema s;
  Names names;
  TBX_TRY(const NodeId root, build(s, names, type, name));
  s.set_root(root);
  return s;
}

Result<void> to_avro(const Schema& schema, NodeId id, const Value& v, std::string& out) {
  const Node& n = schema.node(id);
  if (n.kind == Kind::Union) {
    for (std::size_t i = 0; i < n.branches.size(); ++i) {
      if (accepts(schema.node(n.branches[i]), v)) {
        container::encode::long_value(out, static_cast<std::int64_t>(i));
        return to_avro(schema, n.branches[i], v, out);
      }
    }
    return mismatch(v, n);
  }
  if (!accepts(n, v)) return mismatch(v, n);
  switch (n.kind) {
    case Kind::Null: return {};
    case Kind::Boolean: container::encode::boolean(out, v.as_bool()); return {};
    case Kind::Int: {
      const std::int64_t i = v.is(ValueKind::Time) ? floor_div(v.as_time(), 1'000'000) : v.as_int();
      if (i < INT32_MIN || i > INT32_MAX) {
        return Error::output_text("Value " + std::to_string(i) + " does not fit the schema int");
      }
      container::encode::long_value(out, i);
      return {};
    }
    case Kind::Long:
      container::encode::long_value(out, v.is(ValueKind::DateTime) ? v.datetime_millis() : v.as_int());
      return {};
    case Kind::Double: container::encode::double_value(out, v.as_float()); return {};
    case Kind::Bytes:
      if (v.is(ValueKind::Decimal)) {
        append_twos_complement(out, v.decimal_unscaled());
      } else {
        container::encode::bytes(out, v.as_binary_view());
      }
      return {};
    case Kind::String:
      if (v.is(ValueKind::Int128)) {
        char buf[jsonlib::kInt128TextMax];
        container::encode::bytes(out, jsonlib::int128_text(buf, v.as_int128()));
      } else {
        container::encode::bytes(out, v.as_string());
      }
      return {};
    case Kind::Array: {
      const tbx::reader::Array& items = v.as_array();
      if (!items.empty()) {
        container::encode::long_value(out, static_cast<std::int64_t>(items.size()));
        for (const Value& item : items) TBX_TRY_VOID(to_avro(schema, n.items, item, out));
      }
      container::encode::long_value(out, 0);
      return {};
    }
    case Kind::Record: {
      const tbx::reader::Object& o = v.as_object();
      static const Value kNull;
      for (const container::FieldNode& f : n.fields) {
        const Value* member = o.find(f.name);
        TBX_TRY_VOID(to_avro(schema, f.type, member != nullptr ? *member : kNull, out));
      }
      return {};
    }
    default: return mismatch(v, n);
  }
}

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options& options) {
  TBX_TRY(const DataType type, reader->infer_schema());
  auto schema = schema_to_avro(type, "Record");
  if (!schema) return Error::output(schema.error());

  if (options.only_schema) {
    if (auto w = out.write(schema->to_json(true)); !w) {
      const error::IoErrorInfo* io = w.error().io_info();
      error::JsonErrorInfo info;
      info.is_io = true;
      if (io != nullptr) info.io = *io;
      return Error::json(std::move(info));
    }
    return out.flush();
  }

  auto file = container::FileWriter::create(*schema, out);
  if (!file) return Error::output_text(file.error().message());
  Value row;
  for (;;) {
    TBX_TRY(const bool more, reader->next(row));
    if (!more) break;
    TBX_TRY_VOID(tbx::reader::coerce_value(row, type, true));
    std::string& data = file->data();
    const std::size_t mark = data.size();
    if (auto r = to_avro(*schema, schema->root_id(), row, data); !r) {
      data.resize(mark);
      return r;
    }
    if (auto r = file->commit_datum(); !r) return Error::output_text(r.error().message());
  }
  if (auto r = file->finish(); !r) return Error::output_text(r.error().message());
  return out.flush();
}

}  // namespace tbx::avro::writer
