#include "error/error.hpp"
#include "reader/datatype.hpp"

namespace tbx::reader {

namespace {

constexpr std::string_view kTypeNames[] = {
    "Null", "Bool", "String", "Binary", "Int", "Int128", "Decimal", "Float", "Array", "Object", "DateTime", "Time",
};

inline void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

void debug_string(std::string& out, std::string_view s) { error::append_debug_string(out, s); }

}  // namespace

void DataType::FieldsDeleter::operator()(std::vector<Field>* p) const { delete p; }

std::string_view kind_name(TypeKind kind) { return kTypeNames[static_cast<int>(kind)]; }

DataType DataType::decimal(std::uint8_t precision, std::uint8_t scale) {
  DataType t(TypeKind::Decimal);
  t.precision_ = precision;
  t.scale_ = scale;
  return t;
}

DataType DataType::array(DataType element) {
  DataType t(TypeKind::Array);
  t.element_ = std::make_unique<DataType>(std::move(element));
  return t;
}

DataType DataType::object(std::vector<Field> fields) {
  DataType t(TypeKind::Object);
  t.fields_.reset(new std::vector<Field>(std::move(fields)));
  return t;
}

DataType DataType::datetime(std::optional<std::string> zone) {
  DataType t(TypeKind::DateTime);
  t.zone_ = std::move(zone);
  return t;
}

DataType::DataType(const DataType& o)
    : kind_(o.kind_), precision_(o.precision_), scale_(o.scale_), zone_(o.zone_) {
  if (o.element_) element_ = std::make_unique<DataType>(*o.element_);
  if (o.fields_) fields_.reset(new std::vector<Field>(*o.fields_));
}

DataType::DataType(DataType&&) noexcept = default;
DataType& DataType::operator=(DataType&&) noexcept = default;

DataType& DataType::operator=(const DataType& o) {
  if (this != &o) {
    DataType tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

DataType::~DataType() {
  // Unwind a long chain of nested array types without recursion.
  while (element_ && element_->element_) {
    std::unique_ptr<DataType> next = std::move(element_->element_);
    element_ = std::move(next);
  }
}

bool operator==(const DataType& a, const DataType& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case TypeKind::Decimal: return a.precision_ == b.precision_ && a.scale_ == b.scale_;
    case TypeKind::Array: return *a.element_ == *b.element_;
    case TypeKind::Object: return *a.fields_ == *b.fields_;
    case TypeKind::DateTime: return a.zone_ == b.zone_;
    default: return true;
  }
}

std::size_t DataType::hash() const {
  std::size_t h = static_cast<std::size_t>(kind_) + 1;
  switch (kind_) {
    case TypeKind::Decimal:
      mix(h, precision_);
      mix(h, scale_);
      break;
    case TypeKind::Array: mix(h, element_->hash()); break;
    case TypeKind::Object:
      mix(h, fields_->size());
      for (const Field& f : *fields_) mix(h, f.hash());
      break;
    case TypeKind::DateTime:
      mix(h, zone_.has_value());
      if (zone_) mix(h, std::hash<std::string>{}(*zone_));
      break;
    default: break;
  }
  return h;
}

std::size_t Field::hash() const {
  std::size_t h = std::hash<std::string>{}(name);
  mix(h, data_type.hash());
  mix(h, is_nullable);
  mix(h, static_cast<std::size_t>(meta.kind));
  for (const auto& s : meta.json) mix(h, std::hash<std::string>{}(s));
  return h;
}

void write_debug(std::string& out, const FieldMeta& m) {
  if (m.kind == FieldMeta::Kind::None) {
    out += "None";
    return;
  }
  out += "Json([";
  for (std::size_t i = 0; i < m.json.size(); ++i) {
    if (i) out += ", ";
    debug_string(out, m.json[i]);
  }
  out += "])";
}

void write_debug(std::string& out, const Field& f) {
  out += "Field { name: ";
  debug_string(out, f.name);
  out += ", data_type: ";
  write_debug(out, f.data_type);
  out += f.is_nullable ? ", is_nullable: true, meta: " : ", is_nullable: false, meta: ";
  write_debug(out, f.meta);
  out += " }";
}

void write_debug(std::string& out, const DataType& t) {
  out += kind_name(t.kind());
  switch (t.kind()) {
    case TypeKind::Decimal:
      out += "(" + std::to_string(t.precision()) + ", " + std::to_string(t.scale()) + ")";
      break;
    case TypeKind::Array:
      out += "(";
      write_debug(out, t.element());
      out += ")";
      break;
    case TypeKind::Object:
      out += "([";
      for (std::size_t i = 0; i < t.fields().size(); ++i) {
        if (i) out += ", ";
        write_debug(out, t.fields()[i]);
      }
      out += "])";
      break;
    case TypeKind::DateTime:
      if (t.zone()) {
        out += "(Some(";
        debug_string(out, *t.zone());
        out += "))";
      } else {
        out += "(None)";
      }
      break;
    default: break;
  }
}

std::string debug(const DataType& t) {
  std::string s;
  write_debug(s, t);
  return s;
}
std::string debug(const Field& f) {
  std::string s;
  write_debug(s, f);
  return s;
}
std::string debug(const FieldMeta& m) {
  std::string s;
  write_debug(s, m);
  return s;
}

}  // namespace tbx::reader
