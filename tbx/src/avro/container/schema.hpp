// The Avro schema model: nodes in one vector, referring to each other by index, so that a named
// type used again (or recursively) is one node. Parsed from the schema JSON of a container
// header, or built by the writer and printed as JSON.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace tbx::avro::container {

enum class Kind : std::uint8_t {
  Null, Boolean, Int, Long, Float, Double, Bytes, String, Record, Enum, Array, Map, Union, Fixed,
};

// The logical types this layer knows; an unknown or ill-formed one leaves None (the underlying
// type is read as it is, as Avro requires).
enum class Logical : std::uint8_t {
  None, Decimal, Uuid, Date, TimeMillis, TimeMicros, TimestampMillis, TimestampMicros,
  LocalTimestampMillis, LocalTimestampMicros, Duration,
};

using NodeId = std::uint32_t;

struct FieldNode {
  std::string name;
  NodeId type = 0;
};

struct Node {
  Kind kind = Kind::Null;
  Logical logical = Logical::None;
  std::uint32_t precision = 0;  // decimal
  std::uint32_t scale = 0;      // decimal
  std::string name;             // named types: the name without its namespace
  std::string space;            // named types: the namespace, empty for none
  std::vector<FieldNode> fields;      // record
  std::vector<std::string> symbols;   // enum
  std::vector<NodeId> branches;       // union
  NodeId items = 0;                   // array items, map values
  std::uint64_t size = 0;             // fixed
  // The fewest bytes one datum of this type encodes to (unions count their index only).
  std::uint64_t min_size = 0;
  // For a type whose datums can encode to no bytes (min_size 0): the values one such datum
  // decodes to (a record of nulls counts itself and each field), which the bytes cannot bound.
  std::uint64_t empty_values = 1;

  std::string full_name() const { return space.empty() ? name : space + "." + name; }
};

inline constexpr std::uint64_t kInfiniteSize = std::numeric_limits<std::uint64_t>::max();

class Schema {
 public:
  // Parses schema JSON. Failures (bad JSON, unknown type names, missing attributes, a record that
  // contains itself with no union, array or map between) are InputErrors.
  static Result<Schema> parse(std::string_view json);

  const Node& node(NodeId id) const { return nodes_[id]; }
  const Node& root() const { return nodes_[root_]; }
  NodeId root_id() const { return root_; }
  std::size_t size() const { return nodes_.size(); }

  // Building (the writer's schemas): nodes are added children first.
  NodeId add(Node node);
  void set_root(NodeId id) { root_ = id; }

  // The schema's JSON text. Members come in the order: type, namespace (when there is one),
  // name, fields / symbols / size / items / values, logicalType, then scale and precision.
  std::string to_json(bool pretty) const;

 private:
  std::vector<Node> nodes_;
  NodeId root_ = 0;
};

// a × b, saturating at kInfiniteSize.
std::uint64_t mul_size(std::uint64_t a, std::uint64_t b);

// The text of a primitive kind ("null", "long", ...), or of a complex kind ("record", ...).
std::string_view kind_text(Kind kind);

}  // namespace tbx::avro::container
