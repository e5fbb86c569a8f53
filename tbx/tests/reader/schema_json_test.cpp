// The JSON form of schemas: reading (both forms, every failure), writing, and reading back.
#include <gtest/gtest.h>

#include "jsonlib/text.hpp"
#include "reader/schema_json.hpp"

namespace {

using namespace tbx::reader;
using tbx::jsonlib::Json;

Json parse(std::string_view text) {
  auto j = tbx::jsonlib::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? std::move(*j) : Json();
}

std::string read_type(std::string_view text) {
  auto t = deserialize_data_type(parse(text));
  return t ? debug(*t) : "error: " + t.error().message();
}

std::string read_field(std::string_view text) {
  auto f = deserialize_field(parse(text));
  return f ? debug(*f) : "error: " + f.error().message();
}

struct Case {
  const char* json;
  const char* expected;
};

constexpr const char* kAllTypes =
    "one of `Null`, `Bool`, `String`, `Binary`, `Int`, `Int128`, `Decimal`, `Float`, `Array`, `Object`, "
    "`DateTime`, `Time`";

TEST(SchemaJson, DataTypeReading) {
  const Case cases[] = {
      {R"({"name": "Int"})", "Int"},
      {R"({"name": "Int", "children": null})", "Int"},
      {R"({"children": null, "name": "Time"})", "Time"},
      {R"({"name": "Int", "comment": "x"})", "Int"},
      {R"({"name": {"Bool": null}})", "Bool"},
      {R"({"name": {"Bool": {}}})", "Bool"},
      {R"({"children": [10, 2], "name": "Decimal"})", "Decimal(10, 2)"},
      {R"({"name": "Decimal", "children": [1, 255]})", "Decimal(1, 255)"},
      {R"({"name": "DateTime"})", "DateTime(None)"},
      {R"({"name": "DateTime", "children": null})", "DateTime(None)"},
      {R"({"name": "DateTime", "children": "Europe/Paris"})", R"(DateTime(Some("Europe/Paris")))"},
      {R"({"name": "Array", "children": {"name": "Array", "children": {"name": "String"}}})", "Array(Array(String))"},
      {R"({"name": "Object", "children": []})", "Object([])"},
      {R"({"name": "Object", "children": [{"name": "a", "data_type": {"name": "DateTime", "children": null}, "is_nullable": true, "meta": "None"}]})",
       R"(Object([Field { name: "a", data_type: DateTime(None), is_nullable: true, meta: None }]))"},
      {R"([4, null])", "Int"},
      {R"(["Int", null])", "Int"},
      {R"([6, [3, 1]])", "Decimal(3, 1)"},
      {R"(["DateTime", "UTC"])", R"(DateTime(Some("UTC")))"},
      // Failures.
      {R"({"name": "Int", "children": 5})", "error: invalid type: integer `5`, expected unit variant DataType::Int"},
      {R"({"children": 5, "name": "Null"})", "error: invalid type: integer `5`, expected unit variant DataType::Null"},
      {R"({"name": "Decimal"})", "error: missing field `children`"},
      {R"({"name": "Array"})", "error: missing field `children`"},
      {R"({"name": "Object"})", "error: missing field `children`"},
      {R"({"name": "Decimal", "children": [10]})", "error: invalid length 1, expected tuple variant DataType::Decimal with 2 elements"},
      {R"({"name": "Decimal", "children": []})", "error: invalid length 0, expected tuple variant DataType::Decimal with 2 elements"},
      {R"({"name": "Decimal", "children": [10, 2, 1]})", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"name": "Decimal", "children": [10, 300]})", "error: invalid value: integer `300`, expected u8"},
      {R"({"name": "Decimal", "children": [-1, 2]})", "error: invalid value: integer `-1`, expected u8"},
      {R"({"name": "Decimal", "children": [1.5, 2]})", "error: invalid type: floating point `1.5`, expected u8"},
      {R"({"name": "Decimal", "children": {"p": 1}})", "error: invalid type: map, expected tuple variant DataType::Decimal"},
      {R"({"name": "DateTime", "children": 1})", "error: invalid type: integer `1`, expected a string"},
      {R"({"name": "Object", "children": {}})", "error: invalid type: map, expected a sequence"},
      {R"({"name": "Array", "children": 1})", "error: invalid type: integer `1`, expected adjacently tagged enum DataType"},
      {R"({"name": "int"})", "error: unknown variant `int`, expected "},
      {R"({"name": 4})", "error: invalid type: integer `4`, expected string or map"},
      {R"({"name": {}})", "error: invalid value: map, expected map with a single key"},
      {R"({"name": {"Int": 1}})", "error: invalid type: integer `1`, expected unit"},
      {R"({"children": null})", "error: missing field `name`"},
      {R"({})", "error: missing field `name`"},
      {R"({"comment": 1})", "error: missing field `name`"},
      {R"([])", "error: invalid length 0, expected adjacently tagged enum DataType"},
      {R"(["Int"])", "error: invalid length 1, expected adjacently tagged enum DataType"},
      {R"(["Int", null, null])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"([12, null])", "error: invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"([-1, null])", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"([{"Int": null}, null])", "error: invalid type: map, expected variant identifier"},
      {R"(["Integer", null])", "error: unknown variant `Integer`, expected "},
      {R"(["Int", 1])", "error: invalid type: integer `1`, expected unit variant DataType::Int"},
      {R"("Int")", "error: invalid type: string \"Int\", expected adjacently tagged enum DataType"},
      {R"(null)", "error: invalid type: null, expected adjacently tagged enum DataType"},
  };
  for (const Case& c : cases) {
    std::string expected = c.expected;
    if (expected.ends_with("expected ")) expected += kAllTypes;
    EXPECT_EQ(read_type(c.json), expected) << c.json;
  }
}

// Repeated keys cannot come out of the parser; documents built in code can hold them.
TEST(SchemaJson, DataTypeRepeatedKeys) {
  auto make = [](std::vector<std::pair<const char*, Json>> members) {
    tbx::jsonlib::JsonObject o;
    for (auto& [k, v] : members) o.emplace_back(k, std::move(v));
    return deserialize_data_type(Json::object(std::move(o))).error().message();
  };
  Json decimal = Json::array({Json::uint(1), Json::uint(0)});
  EXPECT_EQ(make({{"name", Json::string("Int")}, {"name", Json::string("Int")}}), "duplicate field `name`");
  EXPECT_EQ(make({{"name", Json::string("Decimal")}, {"children", decimal}, {"children", decimal}}),
            "duplicate field `children`");
  EXPECT_EQ(make({{"name", Json::string("Decimal")}, {"children", decimal}, {"name", Json::string("Int")}}),
            "duplicate field `name`");
  EXPECT_EQ(make({{"children", decimal}, {"children", decimal}, {"name", Json::string("Decimal")}}),
            "duplicate field `children`");
  EXPECT_EQ(make({{"children", decimal}, {"name", Json::string("Decimal")}, {"children", decimal}}),
            "duplicate field `children`");
}

TEST(SchemaJson, FieldAndMetaReading) {
  const Case cases[] = {
      {R"({"name": "a", "data_type": {"name": "Decimal", "children": [10, 2]}, "is_nullable": false, "meta": "None"})",
       R"(Field { name: "a", data_type: Decimal(10, 2), is_nullable: false, meta: None })"},
      {R"({"meta": {"Json": ["a", "b"]}, "is_nullable": true, "x": 0, "data_type": {"name": "Int"}, "name": "n"})",
       R"(Field { name: "n", data_type: Int, is_nullable: true, meta: Json(["a", "b"]) })"},
      {R"(["a", [4, null], true, {"None": null}])", R"(Field { name: "a", data_type: Int, is_nullable: true, meta: None })"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {"None": {}}})",
       R"(Field { name: "a", data_type: Int, is_nullable: false, meta: None })"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {"Json": []}})",
       R"(Field { name: "a", data_type: Int, is_nullable: false, meta: Json([]) })"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false})", "error: missing field `meta`"},
      {R"({"name": "a", "is_nullable": false})", "error: missing field `data_type`"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": "true", "meta": "None"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"name": 1})", "error: invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": "Json"})",
       "error: invalid type: unit variant, expected newtype variant"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": "none"})",
       "error: unknown variant `none`, expected `None` or `Json`"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {"Json": "a"}})",
       "error: invalid type: string \"a\", expected a sequence"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {"Json": [1]}})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {"None": 1}})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": {"Other": 1}})",
       "error: unknown variant `Other`, expected `None` or `Json`"},
      {R"({"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": 0})",
       "error: invalid type: integer `0`, expected string or map"},
      {R"(["a", [4, null], true])", "error: invalid length 3, expected struct Field with 4 elements"},
      {R"(["a", [4, null], true, "None", 1])", "error: invalid length 5, expected 4 elements in sequence"},
      {R"("a")", "error: invalid type: string \"a\", expected struct Field"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_field(c.json), c.expected) << c.json;

  auto list = deserialize_fields(parse(R"({"a": 1})"));
  EXPECT_EQ(list.error().message(), "invalid type: map, expected a sequence");
  list = deserialize_fields(parse(R"([{"name": "a", "data_type": {"name": "Int"}, "is_nullable": false, "meta": "None"}, 1])"));
  EXPECT_EQ(list.error().message(), "invalid type: integer `1`, expected struct Field");
}

std::string compact(const Json& j) {
  std::string s;
  tbx::jsonlib::write_compact(s, j);
  return s;
}

TEST(SchemaJson, WritingAndReadingBack) {
  std::vector<Field> fields = {
      Field("a", DataType::integer(), true),
      Field("b", DataType::string(), false),
      Field("c", DataType::decimal(10, 2), false, FieldMeta::json_texts({"x", "\"y\""})),
      Field("d", DataType::array(DataType::datetime("UTC")), true),
      Field("e", DataType::object({Field("f", DataType::datetime(), true), Field("g", DataType::time(), false)}), false),
      Field("h", DataType::array(DataType::object({})), false),
  };
  for (TypeKind k : {TypeKind::Null, TypeKind::Bool, TypeKind::Binary, TypeKind::Int128, TypeKind::Float})
    fields.emplace_back(std::string(kind_name(k)), DataType(k), false);

  Json written = serialize_fields(fields);
  EXPECT_EQ(compact(serialize_field(fields[0])),
            R"({"name":"a","data_type":{"name":"Int"},"is_nullable":true,"meta":"None"})");
  EXPECT_EQ(compact(serialize_field(fields[2])),
            R"({"name":"c","data_type":{"name":"Decimal","children":[10,2]},"is_nullable":false,"meta":{"Json":["x","\"y\""]}})");
  EXPECT_EQ(compact(serialize_data_type(fields[4].data_type)),
            R"({"name":"Object","children":[{"name":"f","data_type":{"name":"DateTime","children":null},"is_nullable":true,"meta":"None"},{"name":"g","data_type":{"name":"Time"},"is_nullable":false,"meta":"None"}]})");
  EXPECT_EQ(compact(serialize_data_type(DataType::array(DataType::datetime("UTC")))),
            R"({"name":"Array","children":{"name":"DateTime","children":"UTC"}})");

  // Back through text too.
  std::string text = compact(written);
  auto back = deserialize_fields(parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, fields);
  auto type_back = deserialize_data_type(serialize_data_type(DataType::object(fields)));
  ASSERT_TRUE(type_back.has_value());
  EXPECT_EQ(*type_back, DataType::object(fields));
}

// The writer-driven debug form matches the model's own compact form and indents when pretty.
TEST(SchemaJson, DebugForms) {
  DataType t = DataType::object({Field("a", DataType::decimal(10, 2), false),
                                 Field("b", DataType::array(DataType::datetime("UTC")), true,
                                       FieldMeta::json_texts({"m"}))});
  std::string compact_form;
  tbx::record::DebugWriter cw(compact_form, false);
  write_debug(cw, t);
  EXPECT_EQ(compact_form, debug(t));

  std::string pretty;
  tbx::record::DebugWriter pw(pretty, true);
  write_debug(pw, Field("a", DataType::decimal(10, 2), false, FieldMeta::json_texts({"m"})));
  EXPECT_EQ(pretty,
            "Field {\n"
            "    name: \"a\",\n"
            "    data_type: Decimal(\n"
            "        10,\n"
            "        2,\n"
            "    ),\n"
            "    is_nullable: false,\n"
            "    meta: Json(\n"
            "        [\n"
            "            \"m\",\n"
            "        ],\n"
            "    ),\n"
            "}");
}

}  // namespace
