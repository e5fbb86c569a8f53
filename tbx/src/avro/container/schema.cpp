#include "avro/container/schema.hpp"

#include <unordered_map>
#include <utility>

#include "jsonlib/text.hpp"

namespace tbx::avro::container {
namespace {

using jsonlib::Json;

}  // namespace

std::uint64_t mul_size(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kInfiniteSize / b ? kInfiniteSize : a * b;
}

namespace {

constexpr std::uint64_t add_size(std::uint64_t a, std::uint64_t b) {
  return a > kInfiniteSize - b ? kInfiniteSize : a + b;
}

std::string json_text(const Json& j) {
  std::string s;
  jsonlib::write_compact(s, j);
  if (s.size() > 200) s = s.substr(0, 200) + "...";
  return s;
}

bool primitive_kind(std::string_view name, Kind& kind) {
  static constexpr std::pair<std::string_view, Kind> kPrimitives[] = {
      {"null", Kind::Null},     {"boolean", Kind::Boolean}, {"int", Kind::Int},       {"long", Kind::Long},
      {"float", Kind::Float},   {"double", Kind::Double},   {"bytes", Kind::Bytes},   {"string", Kind::String},
  };
  for (const auto& [n, k] : kPrimitives) {
    if (n == name) {
      kind = k;
      return true;
    }
  }
  return false;
}

// A non-negative JSON integer that fits `max`.
bool json_uint(const Json* j, std::uint64_t max, std::uint64_t& out) {
  if (j == nullptr || !j->is(Json::Kind::UInt) || j->as_uint() > max) return false;
  out = j->as_uint();
  return true;
}

class Parser {
 public:
  std::vector<Node> nodes;

  Result<NodeId> parse(const Json& j, const std::string& space) {
    switch (j.kind()) {
      case Json::Kind::String: return parse_name(j.as_string(), space);
      case Json::Kind::Array: return parse_union(j.as_array(), space);
      case Json::Kind::Object: return parse_object(j, space);
      default: return Error::input("Invalid schema: " + json_text(j));
    }
  }

 private:
  std::unordered_map<std::string, NodeId> names_;
  // Named records still being parsed, with a barrier for each union, array or map entered since:
  // a record reached again with only records between would need an infinite datum.
  static constexpr NodeId kBarrier = 0xffffffff;
  std::vector<NodeId> open_records_;

  Result<NodeId> parse_behind_barrier(const Json& j, const std::string& space) {
    open_records_.push_back(kBarrier);
    auto r = parse(j, space);
    open_records_.pop_back();
    return r;
  }

  NodeId add(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<NodeId>(nodes.size() - 1);
  }

  Result<NodeId> parse_name(const std::string& name, const std::string& space) {
    Kind kind;
    if (primitive_kind(name, kind)) {
      Node n;
      n.kind = kind;
      n.min_size = primitive_min_size(kind);
      return add(std::move(n));
    }
    auto it = name.find('.') == std::string::npos && !space.empty() ? names_.find(space + "." + name) : names_.end();
    if (it == names_.end()) it = names_.find(name);
    if (it == names_.end()) return Error::input("Unknown type name \"" + name + "\"");
    return it->second;
  }

  static std::uint64_t primitive_min_size(Kind kind) {
    switch (kind) {
      case Kind::Null: return 0;
      case Kind::Float: return 4;
      case Kind::Double: return 8;
      default: return 1;
    }
  }

  Result<NodeId> parse_union(const std::vector<Json>& items, const std::string& space) {
    Node n;
    n.kind = Kind::Union;
    n.min_size = 1;
    for (const Json& item : items) {
      TBX_TRY(const NodeId b, parse_behind_barrier(item, space));
      if (nodes[b].kind == Kind::Union) return Error::input("Unions may not immediately contain other unions");
      n.branches.push_back(b);
    }
    if (n.branches.empty()) return Error::input("A union must have at least one branch");
    return add(std::move(n));
  }

  // Splits a (possibly dotted) name from its "namespace" attribute or the enclosing one.
  static Result<std::pair<std::string, std::string>> named(const Json& j, const std::string& space) {
    const Json* name = j.find("name");
    if (name == nullptr || !name->is(Json::Kind::String) || name->as_string().empty()) {
      return Error::input("A named type needs a \"name\": " + json_text(j));
    }
    const std::string& full = name->as_string();
    if (auto dot = full.rfind('.'); dot != std::string::npos) {
      return std::pair{full.substr(dot + 1), full.substr(0, dot)};
    }
    const Json* ns = j.find("namespace");
    if (ns != nullptr && ns->is(Json::Kind::String)) return std::pair{full, ns->as_string()};
    return std::pair{full, space};
  }

  Result<void> define(NodeId id) {
    const std::string full = nodes[id].full_name();
    if (!names_.emplace(full, id).second) return Error::input("Duplicate type name \"" + full + "\"");
    return {};
  }

  Result<NodeId> parse_object(const Json& j, const std::string& space) {
    const Json* type = j.find("type");
    if (type == nullptr) return Error::input("A schema object needs a \"type\": " + json_text(j));
    if (!type->is(Json::Kind::String)) return parse(*type, space);
    const std::string& t = type->as_string();
    if (t == "record" || t == "error") return parse_record(j, space);
    if (t == "enum") return parse_enum(j, space);
    if (t == "fixed") return parse_fixed(j, space);
    if (t == "array" || t == "map") {
      const Json* items = j.find(t == "array" ? "items" : "values");
      if (items == nullptr) return Error::input("An " + t + " schema needs \"" + (t == "array" ? "items" : "values") + "\"");
      TBX_TRY(const NodeId item, parse_behind_barrier(*items, space));
      Node n;
      n.kind = t == "array" ? Kind::Array : Kind::Map;
      n.items = item;
      n.min_size = 1;
      return add(std::move(n));
    }
    TBX_TRY(const NodeId id, parse_name(t, space));
    Kind kind;
    if (!primitive_kind(t, kind)) return id;  // a reference to a named type
    set_logical(nodes[id], j);
    return id;
  }

  Result<NodeId> parse_record(const Json& j, const std::string& space) {
    TBX_TRY(auto name, named(j, space));
    const Json* fields = j.find("fields");
    if (fields == nullptr || !fields->is(Json::Kind::Array)) {
      return Error::input("A record needs a \"fields\" array: " + json_text(j));
    }
    Node n;
    n.kind = Kind::Record;
    n.name = std::move(name.first);
    n.space = std::move(name.second);
    const NodeId id = add(std::move(n));
    TBX_TRY_VOID(define(id));
    open_records_.push_back(id);
    const std::string inner_space = nodes[id].space;
    std::uint64_t min_size = 0;
    std::uint64_t empty_values = 1;
    std::vector<FieldNode> parsed;
    for (const Json& f : fields->as_array()) {
      const Json* fname = f.find("name");
      const Json* ftype = f.find("type");
      if (fname == nullptr || !fname->is(Json::Kind::String) || ftype == nullptr) {
        return Error::input("A record field needs a \"name\" and a \"type\": " + json_text(f));
      }
      TBX_TRY(const NodeId type, parse(*ftype, inner_space));
      for (auto it = open_records_.rbegin(); it != open_records_.rend() && *it != kBarrier; ++it) {
        if (type == *it) {
          const NodeId open = *it;
          return Error::input("Record \"" + nodes[open].full_name() + "\" contains itself with no union, array or map between");
        }
      }
      min_size = add_size(min_size, nodes[type].min_size);
      empty_values = add_size(empty_values, nodes[type].empty_values);
      parsed.push_back({fname->as_string(), type});
    }
    open_records_.pop_back();
    nodes[id].fields = std::move(parsed);
    nodes[id].min_size = min_size;
    nodes[id].empty_values = empty_values;
    return id;
  }

  Result<NodeId> parse_enum(const Json& j, const std::string& space) {
    TBX_TRY(auto name, named(j, space));
    const Json* symbols = j.find("symbols");
    if (symbols == nullptr || !symbols->is(Json::Kind::Array)) return Error::input("An enum needs a \"symbols\" array");
    Node n;
    n.kind = Kind::Enum;
    n.name = std::move(name.first);
    n.space = std::move(name.second);
    n.min_size = 1;
    for (const Json& s : symbols->as_array()) {
      if (!s.is(Json::Kind::String)) return Error::input("Enum symbols must be strings");
      n.symbols.push_back(s.as_string());
    }
    const NodeId id = add(std::move(n));
    TBX_TRY_VOID(define(id));
    return id;
  }

  Result<NodeId> parse_fixed(const Json& j, const std::string& space) {
    TBX_TRY(auto name, named(j, space));
    Node n;
    n.kind = Kind::Fixed;
    n.name = std::move(name.first);
    n.space = std::move(name.second);
    if (!json_uint(j.find("size"), std::numeric_limits<std::int64_t>::max(), n.size)) {
      return Error::input("A fixed type needs a non-negative integer \"size\"");
    }
    n.min_size = n.size;
    set_logical(n, j);
    const NodeId id = add(std::move(n));
    TBX_TRY_VOID(define(id));
    return id;
  }

  // Records a logical type that fits its underlying type; others are ignored.
  static void set_logical(Node& n, const Json& j) {
    const Json* lt = j.find("logicalType");
    if (lt == nullptr || !lt->is(Json::Kind::String)) return;
    const std::string& t = lt->as_string();
    const Kind k = n.kind;
    if (t == "decimal" && (k == Kind::Bytes || k == Kind::Fixed)) {
      std::uint64_t precision = 0, scale = 0;
      if (!json_uint(j.find("precision"), 0xffffffff, precision) || precision == 0) return;
      if (j.find("scale") != nullptr && !json_uint(j.find("scale"), precision, scale)) return;
      n.logical = Logical::Decimal;
      n.precision = static_cast<std::uint32_t>(precision);
      n.scale = static_cast<std::uint32_t>(scale);
      return;
    }
    struct Rule {
      std::string_view name;
      Kind kind;
      Logical logical;
    };
    static constexpr Rule kRules[] = {
        {"uuid", Kind::String, Logical::Uuid},
        {"date", Kind::Int, Logical::Date},
        {"time-millis", Kind::Int, Logical::TimeMillis},
        {"time-micros", Kind::Long, Logical::TimeMicros},
        {"timestamp-millis", Kind::Long, Logical::TimestampMillis},
        {"timestamp-micros", Kind::Long, Logical::TimestampMicros},
        {"local-timestamp-millis", Kind::Long, Logical::LocalTimestampMillis},
        {"local-timestamp-micros", Kind::Long, Logical::LocalTimestampMicros},
    };
    for (const Rule& r : kRules) {
      if (t == r.name && k == r.kind) n.logical = r.logical;
    }
    if (t == "uuid" && k == Kind::Fixed && n.size == 16) n.logical = Logical::Uuid;
    if (t == "duration" && k == Kind::Fixed && n.size == 12) n.logical = Logical::Duration;
  }
};

// Writes nodes as JSON; a named type is spelled out once, then referred to by its full name.
class Printer {
 public:
  explicit Printer(const std::vector<Node>& nodes) : nodes_(nodes), printed_(nodes.size(), false) {}

  Json print(NodeId id) {
    const Node& n = nodes_[id];
    const bool is_named = n.kind == Kind::Record || n.kind == Kind::Enum || n.kind == Kind::Fixed;
    if (is_named && printed_[id]) return Json::string(n.full_name());
    if (is_named) printed_[id] = true;
    if (n.kind == Kind::Union) {
      jsonlib::JsonArray branches;
      for (NodeId b : n.branches) branches.push_back(print(b));
      return Json::array(std::move(branches));
    }
    const bool simple = !is_named && n.kind != Kind::Array && n.kind != Kind::Map;
    if (simple && n.logical == Logical::None) return Json::string(std::string(kind_text(n.kind)));
    jsonlib::JsonObject o;
    o.emplace_back("type", Json::string(std::string(kind_text(n.kind))));
    if (is_named) {
      if (!n.space.empty()) o.emplace_back("namespace", Json::string(n.space));
      o.emplace_back("name", Json::string(n.name));
    }
    switch (n.kind) {
      case Kind::Record: {
        jsonlib::JsonArray fields;
        for (const FieldNode& f : n.fields) {
          jsonlib::JsonObject fo;
          fo.emplace_back("name", Json::string(f.name));
          fo.emplace_back("type", print(f.type));
          fields.push_back(Json::object(std::move(fo)));
        }
        o.emplace_back("fields", Json::array(std::move(fields)));
        break;
      }
      case Kind::Enum: {
        jsonlib::JsonArray symbols;
        for (const std::string& s : n.symbols) symbols.push_back(Json::string(s));
        o.emplace_back("symbols", Json::array(std::move(symbols)));
        break;
      }
      case Kind::Fixed: o.emplace_back("size", Json::uint(n.size)); break;
      case Kind::Array: o.emplace_back("items", print(n.items)); break;
      case Kind::Map: o.emplace_back("values", print(n.items)); break;
      default: break;
    }
    if (n.logical != Logical::None) {
      o.emplace_back("logicalType", Json::string(std::string(logical_text(n.logical))));
      if (n.logical == Logical::Decimal) {
        o.emplace_back("scale", Json::uint(n.scale));
        o.emplace_back("precision", Json::uint(n.precision));
      }
    }
    return Json::object(std::move(o));
  }

 private:
  static std::string_view logical_text(Logical l) {
    switch (l) {
      case Logical::None: return "";
      case Logical::Decimal: return "decimal";
      case Logical::Uuid: return "uuid";
      case Logical::Date: return "date";
      case Logical::TimeMillis: return "time-millis";
      case Logical::TimeMicros: return "time-micros";
      case Logical::TimestampMillis: return "timestamp-millis";
      case Logical::TimestampMicros: return "timestamp-micros";
      case Logical::LocalTimestampMillis: return "local-timestamp-millis";
      case Logical::LocalTimestampMicros: return "local-timestamp-micros";
      case Logical::Duration: return "duration";
    }
    return "";
  }

  const std::vector<Node>& nodes_;
  std::vector<bool> printed_;
};

}  // namespace

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Int: return "int";
    case Kind::Long: return "long";
    case Kind::Float: return "float";
    case Kind::Double: return "double";
    case Kind::Bytes: return "bytes";
    case Kind::String: return "string";
    case Kind::Record: return "record";
    case Kind::Enum: return "enum";
    case Kind::Array: return "array";
    case Kind::Map: return "map";
    case Kind::Union: return "union";
    case Kind::Fixed: return "fixed";
  }
  return "";
}

Result<Schema> Schema::parse(std::string_view json) {
  auto doc = jsonlib::parse(json);
  if (!doc) return Error::input("Invalid schema JSON: " + doc.error().display());
  Parser p;
  TBX_TRY(const NodeId root, p.parse(*doc, std::string()));
  Schema s;
  s.nodes_ = std::move(p.nodes);
  s.root_ = root;
  return s;
}

NodeId Schema::add(Node node) {
  nodes_.push_back(std::move(node));
  return static_cast<NodeId>(nodes_.size() - 1);
}

std::string Schema::to_json(bool pretty) const {
  Printer p(nodes_);
  const Json j = p.print(root_);
  std::string out;
  if (pretty) {
    jsonlib::write_pretty(out, j);
  } else {
    jsonlib::write_compact(out, j);
  }
  return out;
}

}  // namespace tbx::avro::container
