// DataType (the type of a value or a column), Field (one column of a schema) and FieldMeta.
// A schema is a DataType of kind Object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::reader {

// The twelve kinds, in this order (not Value's order).
enum class TypeKind : std::uint8_t {
  Null,
  Bool,
  String,
  Binary,
  Int,
  Int128,
  Decimal,
  Float,
  Array,
  Object,
  DateTime,
  Time,
};

std::string_view kind_name(TypeKind kind);

class DataType;

// A field's metadata: None, or Json with a list of texts.
struct FieldMeta {
  enum class Kind : std::uint8_t { None, Json };
  Kind kind = Kind::None;
  std::vector<std::string> json;

  static FieldMeta none() { return {}; }
  static FieldMeta json_texts(std::vector<std::string> texts) { return {Kind::Json, std::move(texts)}; }
  friend bool operator==(const FieldMeta&, const FieldMeta&) = default;
};

class DataType {
 public:
  DataType() = default;  // Null
  static DataType null() { return DataType(TypeKind::Null); }
  static DataType boolean() { return DataType(TypeKind::Bool); }
  static DataType string() { return DataType(TypeKind::String); }
  static DataType binary() { return DataType(TypeKind::Binary); }
  static DataType integer() { return DataType(TypeKind::Int); }
  static DataType int128() { return DataType(TypeKind::Int128); }
  static DataType decimal(std::uint8_t precision, std::uint8_t scale);
  static DataType float64() { return DataType(TypeKind::Float); }
  static DataType array(DataType element);
  static DataType object(std::vector<struct Field> fields);
  static DataType datetime(std::optional<std::string> zone = std::nullopt);
  static DataType time() { return DataType(TypeKind::Time); }
  explicit DataType(TypeKind kind) : kind_(kind) {}

  DataType(const DataType& o);
  DataType(DataType&&) noexcept;
  DataType& operator=(const DataType& o);
  DataType& operator=(DataType&&) noexcept;
  ~DataType();

  TypeKind kind() const { return kind_; }
  bool is(TypeKind k) const { return kind_ == k; }
  std::uint8_t precision() const { return precision_; }  // Decimal
  std::uint8_t scale() const { return scale_; }          // Decimal
  const DataType& element() const { return *element_; }  // Array
  DataType& element() { return *element_; }
  const std::vector<struct Field>& fields() const { return *fields_; }  // Object
  std::vector<struct Field>& fields() { return *fields_; }
  const std::optional<std::string>& zone() const { return zone_; }  // DateTime

  friend bool operator==(const DataType& a, const DataType& b);
  std::size_t hash() const;

 private:
  TypeKind kind_ = TypeKind::Null;
  std::uint8_t precision_ = 0;
  std::uint8_t scale_ = 0;
  std::unique_ptr<DataType> element_;
  struct FieldsDeleter {
    void operator()(std::vector<struct Field>* p) const;
  };
  std::unique_ptr<std::vector<struct Field>, FieldsDeleter> fields_;
  std::optional<std::string> zone_;
};

struct Field {
  std::string name;
  DataType data_type;
  bool is_nullable = false;
  FieldMeta meta;

  Field() = default;
  Field(std::string n, DataType t, bool nullable, FieldMeta m = {})
      : name(std::move(n)), data_type(std::move(t)), is_nullable(nullable), meta(std::move(m)) {}
  friend bool operator==(const Field& a, const Field& b) {
    return a.name == b.name && a.is_nullable == b.is_nullable && a.meta == b.meta && a.data_type == b.data_type;
  }
  std::size_t hash() const;
};

// Debug forms: Int, Decimal(10, 2), Array(Int), DateTime(Some("UTC")),
// Object([Field { name: "a", data_type: Int, is_nullable: false, meta: None }]).
std::string debug(const DataType& t);
std::string debug(const Field& f);
std::string debug(const FieldMeta& m);
void write_debug(std::string& out, const DataType& t);
void write_debug(std::string& out, const Field& f);
void write_debug(std::string& out, const FieldMeta& m);

}  // namespace tbx::reader

template <>
struct std::hash<tbx::reader::DataType> {
  std::size_t operator()(const tbx::reader::DataType& t) const { return t.hash(); }
};
template <>
struct std::hash<tbx::reader::Field> {
  std::size_t operator()(const tbx::reader::Field& f) const { return f.hash(); }
};
