#include "reader/infer.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "deserializer/deserializer.hpp"
#include "reader/parse.hpp"

namespace tbx::reader {

namespace {

constexpr std::string_view kNoRecords = "No records found.";

TypeKind type_kind_of(ValueKind k) {
  switch (k) {
    case ValueKind::Null: return TypeKind::Null;
    case ValueKind::Bool: return TypeKind::Bool;
    case ValueKind::String: return TypeKind::String;
    case ValueKind::Int: return TypeKind::Int;
    case ValueKind::Int128: return TypeKind::Int128;
    case ValueKind::Decimal: return TypeKind::Decimal;
    case ValueKind::DateTime: return TypeKind::DateTime;
    case ValueKind::Time: return TypeKind::Time;
    case ValueKind::Float: return TypeKind::Float;
    case ValueKind::Array: return TypeKind::Array;
    case ValueKind::Object: return TypeKind::Object;
    case ValueKind::Binary: return TypeKind::Binary;
  }
  return TypeKind::Null;
}

// Kinds whose types carry no payload: two types of such a kind are equal.
bool is_plain(TypeKind k) {
  return k != TypeKind::Decimal && k != TypeKind::Array && k != TypeKind::Object && k != TypeKind::DateTime;
}

// The merge of two types of different kinds, neither Null.
DataType merge_kinds(TypeKind a, TypeKind b) {
  auto either = [&](TypeKind x, TypeKind y) { return (a == x && b == y) || (a == y && b == x); };
  if (either(TypeKind::Int, TypeKind::Bool)) return DataType::integer();
  if (either(TypeKind::Int, TypeKind::Float)) return DataType::float64();
  return DataType::string();
}

// An insertion-ordered set of types; linear while small, hashed beyond.
class TypeSet {
 public:
  void insert(DataType t) {
    if (types_.size() < kLinear) {
      for (const DataType& u : types_)
        if (u == t) return;
      types_.push_back(std::move(t));
      if (types_.size() == kLinear)
        for (std::size_t i = 0; i < types_.size(); ++i) index_.emplace(types_[i].hash(), i);
      return;
    }
    std::size_t h = t.hash();
    auto [lo, hi] = index_.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (types_[it->second] == t) return;
    index_.emplace(h, types_.size());
    types_.push_back(std::move(t));
  }
  std::vector<DataType> take() { return std::move(types_); }

 private:
  static constexpr std::size_t kLinear = 16;
  std::vector<DataType> types_;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

std::vector<Field> merge_fields(std::vector<Field> current, std::vector<Field> next) {
  for (Field& a : current) {
    std::size_t j = 0;
    while (j < next.size() && next[j].name != a.name) ++j;
    if (j == next.size()) {
      a.is_nullable = true;
      continue;
    }
    Field b = std::move(next[j]);
    if (j + 1 != next.size()) next[j] = std::move(next.back());
    next.pop_back();
    if (b.data_type.is(TypeKind::Null))
      a.is_nullable = true;
    else
      merge_data_type(a.data_type, std::move(b.data_type));
  }
  for (Field& r : next) {
    r.is_nullable = true;
    current.push_back(std::move(r));
  }
  return current;
}

void merge_value_type(DataType& acc, const Value& v);

// The field merge of `fields` with the type of the record `record`, without building that
// type: the record's members stand in for the new field list, and `remaining` / `where` keep
// the list's swap-remove order (a member's position in the list, npos once taken). Record keys
// are unique, so the first field of the list with a name is its only one, found by lookup.
//
// `last`, when given, is what the previous top-level record left: Keys already found equal to the
// names of the fields at their places (names never change once a field is there), so that records
// sharing their Keys are matched by pointer; and that record's value kinds, when it had the same
// keys and only kinds whose types carry nothing more. Merging a type is idempotent (merging the
// same kinds again changes nothing), so a record of those keys and kinds is merged already.
struct RecordShape {
  std::vector<Key> keys;
  std::vector<ValueKind> kinds;  // empty when the previous record was no such record
};

bool is_plain_value(ValueKind k) {
  return k != ValueKind::Decimal && k != ValueKind::DateTime && k != ValueKind::Array && k != ValueKind::Object;
}

void merge_record(std::vector<Field>& fields, const Object& record, RecordShape* last = nullptr) {
  constexpr std::size_t npos = Object::npos;
  const std::size_t n = record.size();
  // The previous record's Keys and kinds again (its keys are those of `last` then): one pass.
  if (last && n == fields.size() && last->kinds.size() == n) {
    std::size_t i = 0;
    while (i < n && record[i].key.same_as(last->keys[i]) && record[i].value.kind() == last->kinds[i]) ++i;
    if (i == n) return;
  }
  // The common case of a record stream, the same keys in the same order: the swap-removes
  // then take each member in turn and leave nothing over.
  bool same_keys = n == fields.size();
  for (std::size_t i = 0; same_keys && i < n; ++i) {
    const Key& key = record[i].key;
    if (last && i < last->keys.size() && key.same_as(last->keys[i])) continue;
    same_keys = key.view() == fields[i].name;
    if (same_keys && last) {
      if (i >= last->keys.size()) last->keys.resize(i + 1);
      last->keys[i] = key;
    }
  }
  if (same_keys) {
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Value& v = record[i].value;
      plain = plain && is_plain_value(v.kind());
      if (v.is_null())
        fields[i].is_nullable = true;
      else
        merge_value_type(fields[i].data_type, v);
    }
    if (last) {
      last->kinds.clear();
      if (plain)
        for (std::size_t i = 0; i < n; ++i) last->kinds.push_back(record[i].value.kind());
    }
    return;
  }
  if (last) last->kinds.clear();
  std::vector<std::size_t> remaining(n);
  std::vector<std::size_t> where(n);
  for (std::size_t i = 0; i < n; ++i) remaining[i] = where[i] = i;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Field& a = fields[i];
    std::size_t k = (i < n && record[i].key.view() == a.name) ? i : record.index_of(a.name);
    if (k == npos || where[k] == npos) {
      a.is_nullable = true;
      continue;
    }
    std::size_t j = where[k];
    std::size_t last = remaining.back();
    remaining[j] = last;
    where[last] = j;
    remaining.pop_back();
    where[k] = npos;
    const Value& v = record[k].value;
    if (v.is_null())
      a.is_nullable = true;
    else
      merge_value_type(a.data_type, v);
  }
  for (std::size_t k : remaining) fields.emplace_back(record[k].key.str(), infer_value(record[k].value), true);
}

// acc = coerce_data_type(acc, infer_value(v)), building the value's type only where the merge
// needs it whole.
void merge_value_type(DataType& acc, const Value& v) {
  if (v.is_null()) return;
  const TypeKind k = type_kind_of(v.kind());
  if (acc.is(TypeKind::Null)) {
    acc = infer_value(v);
    return;
  }
  if (acc.kind() != k) {
    acc = merge_kinds(acc.kind(), k);
    return;
  }
  switch (k) {
    case TypeKind::Decimal:
      if (acc.precision() != v.decimal_precision() || acc.scale() != v.decimal_scale()) acc = DataType::string();
      return;
    case TypeKind::DateTime: {
      auto zone = v.datetime_zone();
      bool same = zone.has_value() == acc.zone().has_value() && (!zone || *zone == *acc.zone());
      if (!same) acc = DataType::string();
      return;
    }
    case TypeKind::Object: merge_record(acc.fields(), v.as_object()); return;
    case TypeKind::Array: merge_data_type(acc, infer_value(v)); return;
    default: return;
  }
}

}  // namespace

DataType infer_value(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Decimal: return DataType::decimal(value.decimal_precision(), value.decimal_scale());
    case ValueKind::DateTime: {
      auto zone = value.datetime_zone();
      return DataType::datetime(zone ? std::optional<std::string>(std::string(*zone)) : std::nullopt);
    }
    case ValueKind::Array: {
      TypeSet distinct;
      for (const Value& item : value.as_array()) distinct.insert(infer_value(item));
      return DataType::array(coerce_data_types(distinct.take()));
    }
    case ValueKind::Object: {
      std::vector<Field> fields;
      fields.reserve(value.as_object().size());
      for (const Entry& e : value.as_object()) {
        DataType t = infer_value(e.value);
        bool nullable = t.is(TypeKind::Null);
        fields.emplace_back(e.key.str(), std::move(t), nullable);
      }
      return DataType::object(std::move(fields));
    }
    default: return DataType(type_kind_of(value.kind()));
  }
}

DataType infer_bytes(std::string_view text) {
  if (text.empty()) return DataType::null();
  if (may_be_number(text)) {
    std::int64_t i = 0;
    if (try_parse_integer(text, ',', i).ok()) return DataType::integer();
    double f = 0;
    if (try_parse_float(text, ',', '.', f).ok()) return DataType::float64();
  }
  bool b = false;
  if (try_parse_bool(text, b)) return DataType::boolean();
  if (text[0] == '[' || text[0] == '{') {
    auto parsed = deserializer::from_bytes(text);
    if (parsed && parsed->kind() == (text[0] == '[' ? ValueKind::Array : ValueKind::Object)) return infer_value(*parsed);
  }
  return DataType::string();
}

void merge_data_type(DataType& current, DataType next) {
  if (current.kind() == next.kind() && is_plain(current.kind())) return;
  current = coerce_data_type(std::move(current), std::move(next));
}

DataType coerce_data_type(DataType current, DataType next) {
  if (current == next) return current;
  if (next.is(TypeKind::Null)) return current;
  if (current.is(TypeKind::Null)) return next;
  if (current.kind() != next.kind()) return merge_kinds(current.kind(), next.kind());
  if (current.is(TypeKind::Array))
    return DataType::array(coerce_data_type(std::move(current.element()), std::move(next.element())));
  if (current.is(TypeKind::Object))
    return DataType::object(merge_fields(std::move(current.fields()), std::move(next.fields())));
  return DataType::string();
}

DataType coerce_data_types(std::vector<DataType> types) {
  if (types.empty()) return DataType::null();
  DataType acc = std::move(types[0]);
  for (std::size_t i = 1; i < types.size(); ++i) merge_data_type(acc, std::move(types[i]));
  return acc;
}

Result<DataType> infer_schema(ValueReader& reader) {
  std::optional<DataType> acc;
  Value v;
  RecordShape last;  // see merge_record
  while (true) {
    TBX_TRY(bool more, reader.next(v));
    if (!more) break;
    if (!acc)
      acc = infer_value(v);
    else if (acc->is(TypeKind::Object) && v.is(ValueKind::Object))
      merge_record(acc->fields(), v.as_object(), &last);
    else
      merge_value_type(*acc, v);
  }
  reader.reset();
  if (!acc) return Error::input(std::string(kNoRecords));
  return std::move(*acc);
}

}  // namespace tbx::reader
