// The HTML, XML, Markdown and LaTeX writers on the same small tables.
#include <gtest/gtest.h>

#include "html/writer.hpp"
#include "latex/writer.hpp"
#include "markdown/writer.hpp"
#include "support.hpp"
#include "xml/writer.hpp"

namespace {

using namespace tbx::testing;
using tbx::reader::DataType;
using tbx::reader::Value;
using ReaderPtr = std::unique_ptr<tbx::reader::ValueReader>;

Written html(DataType s, std::vector<Value> rows, std::size_t fail_at = SIZE_MAX) {
  return capture([](tbx::io::BufferedOutput o, ReaderPtr r) { return tbx::html::writer::write(std::move(o), std::move(r)); },
                 std::make_unique<SchemaReader>(std::move(s), std::move(rows), fail_at));
}
Written xml(DataType s, std::vector<Value> rows, std::size_t fail_at = SIZE_MAX) {
  return capture([](tbx::io::BufferedOutput o, ReaderPtr r) { return tbx::xml::writer::write(std::move(o), std::move(r)); },
                 std::make_unique<SchemaReader>(std::move(s), std::move(rows), fail_at));
}
Written markdown(bool header, DataType s, std::vector<Value> rows) {
  return capture(
      [header](tbx::io::BufferedOutput o, ReaderPtr r) {
        return tbx::markdown::writer::write(std::move(o), std::move(r), {header});
      },
      std::make_unique<SchemaReader>(std::move(s), std::move(rows)));
}
Written latex(tbx::latex::writer::Options options, DataType s, std::vector<Value> rows) {
  return capture(
      [&](tbx::io::BufferedOutput o, ReaderPtr r) { return tbx::latex::writer::write(std::move(o), std::move(r), options); },
      std::make_unique<SchemaReader>(std::move(s), std::move(rows)));
}

DataType id_name() { return schema({field("id", DataType::integer()), field("name", DataType::string())}); }
DataType ab() { return schema({field("a", DataType::integer()), field("b", DataType::string())}); }

TEST(HtmlWriter, Table) {
  EXPECT_EQ(html(id_name(), {rec({{"id", Value::integer(1)}, {"name", Value::string("A&B")}})}).output,
            lines("<table>", "  <thead>", "    <tr>", "      <td>id</td>", "      <td>name</td>", "    </tr>",
                  "  </thead>", "  <tbody>", "    <tr>", "      <td>1</td>", "      <td>A&amp;B</td>", "    </tr>",
                  "  </tbody>", "</table>"));
  EXPECT_EQ(html(schema({field("<b>\"'", DataType::string())}), {rec({}), rec({{"<b>\"'", Value::string("</td><td>x")}})})
                .output,
            lines("<table>", "  <thead>", "    <tr>", "      <td>&lt;b&gt;\"'</td>", "    </tr>", "  </thead>",
                  "  <tbody>", "    <tr>", "      <td></td>", "    </tr>", "    <tr>",
                  "      <td>&lt;/td&gt;&lt;td&gt;x</td>", "    </tr>", "  </tbody>", "</table>"));
  EXPECT_EQ(html(id_name(), {}).output,
            lines("<table>", "  <thead>", "    <tr>", "      <td>id</td>", "      <td>name</td>", "    </tr>",
                  "  </thead>", "  <tbody>", "  </tbody>", "</table>"));
  EXPECT_EQ(html(schema({}), {rec({})}).output,
            lines("<table>", "  <thead>", "    <tr>", "    </tr>", "  </thead>", "  <tbody>", "    <tr>", "    </tr>",
                  "  </tbody>", "</table>"));
  auto failed = html(id_name(), {}, kFailSchema);
  EXPECT_EQ(failed.result.error().display(), "schema failed");
  EXPECT_EQ(failed.output, lines("<table>", "  <thead>", "    <tr>"));
}

TEST(XmlWriter, Document) {
  EXPECT_EQ(xml(id_name(), {rec({{"id", Value::integer(1)}, {"name", Value::string("A&B")}})}).output,
            lines("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<root>", "  <row>", "    <id>1</id>",
                  "    <name>A&amp;B</name>", "  </row>", "</root>"));
  EXPECT_EQ(xml(id_name(), {rec({{"id", Value::integer(2)}, {"name", Value::string("]]></name><x>")}})}).output,
            lines("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<root>", "  <row>", "    <id>2</id>",
                  "    <name>]]&gt;&lt;/name&gt;&lt;x&gt;</name>", "  </row>", "</root>"));
  EXPECT_EQ(xml(id_name(), {rec({})}).output, lines("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<root>", "  <row>",
                                                    "    <id></id>", "    <name></name>", "  </row>", "</root>"));
  EXPECT_EQ(xml(id_name(), {}).output, lines("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<root>", "</root>"));
  EXPECT_EQ(xml(schema({}), {rec({})}).output,
            lines("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<root>", "  <row>", "  </row>", "</root>"));
  EXPECT_EQ(xml(schema({field("", DataType::string())}), {rec({})}).output,
            lines("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<root>", "  <row>", "    <></>", "  </row>", "</root>"));
  auto failed = xml(id_name(), {}, kFailSchema);
  EXPECT_EQ(failed.result.error().display(), "schema failed");
  EXPECT_EQ(failed.output, "");
}

TEST(XmlWriter, ElementNames) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"first name", "first_name"}, {"unit (kg)", "unit_kg_"}, {"a--b c", "a_b_c"}, {"%", "_"},
      {"_id", "_id"}, {"naïve", "naïve"}, {"2nd", "2nd"}, {"", ""},
      {"a</x><y>", "a_x_y_"}, {"Straße №5", "Straße_5"}, {"日本語 名前", "日本語_名前"},
      {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // combining acute accent is a word character
      {"a\xE2\x80\x8D" "b", "a\xE2\x80\x8D" "b"},     // zero width joiner too
      {"x\xE2\x80\xBFy", "x\xE2\x80\xBFy"},          // undertie, connector punctuation
      {"٣٤", "٣٤"},                                  // Arabic-Indic digits
      {"a\xE2\x82\xAC\xF0\x9F\x98\x80" "b", "a_b"},  // a symbol and an emoji form one run
  };
  for (const auto& c : cases) EXPECT_EQ(tbx::xml::writer::element_name(c.name), c.want) << c.name;
}

TEST(MarkdownWriter, PipeTable) {
  const std::vector<Value> rows = {rec({{"a", Value::integer(1)}, {"b", Value::string("x")}}), rec({{"a", Value::integer(2)}})};
  EXPECT_EQ(markdown(true, ab(), rows).output, lines("| a | b |", "| --- | --- |", "| 1 | x |", "| 2 |  |"));
  EXPECT_EQ(markdown(false, ab(), rows).output, lines("| --- | --- |", "| 1 | x |", "| 2 |  |"));
  EXPECT_EQ(markdown(true, schema({field("a|b", DataType::string())}), {rec({{"a|b", Value::string("a|b\\*")}})}).output,
            lines("| a|b |", "| --- |", "| a|b\\* |"));
  EXPECT_EQ(markdown(true, schema({}), {rec({}), rec({})}).output, lines("|", "|", "|", "|"));
  EXPECT_EQ(markdown(true, ab(), {}).output, lines("| a | b |", "| --- | --- |"));
}

TEST(LatexWriter, Tabular) {
  EXPECT_EQ(latex({true, {}, {}}, ab(), {rec({{"a", Value::integer(1)}, {"b", Value::string("x&y")}})}).output,
            lines("\\begin{table}[htbp]", "    \\centering", "    \\begin{tabular}{|c|c|}", "        \\hline",
                  "        \\textbf{a} & \\textbf{b} \\\\", "        \\hline", "        1 & x\\&y \\\\ \\hline",
                  "    \\end{tabular}", "\\end{table}"));
  EXPECT_EQ(latex({false, "Sales_2024", "tab:sales"}, ab(), {}).output,
            lines("\\begin{table}[htbp]", "    \\centering", "    \\caption{Sales_2024}", "    \\label{tab:sales}",
                  "    \\begin{tabular}{|c|c|}", "        \\hline", "    \\end{tabular}", "\\end{table}"));
  EXPECT_EQ(latex({true, "", ""}, schema({}), {rec({})}).output,
            lines("\\begin{table}[htbp]", "    \\centering", "    \\caption{}", "    \\label{}", "    \\begin{tabular}{|}",
                  "        \\hline", "         \\\\", "        \\hline", "         \\\\ \\hline", "    \\end{tabular}",
                  "\\end{table}"));
  EXPECT_EQ(latex({true, {}, {}}, schema({field("total_amount", DataType::string())}),
                  {rec({{"total_amount", Value::string("\\end{tabular}")}})})
                .output,
            lines("\\begin{table}[htbp]", "    \\centering", "    \\begin{tabular}{|c|}", "        \\hline",
                  "        \\textbf{total\\_amount} \\\\", "        \\hline",
                  "        \\textbackslash{}end\\{tabular\\} \\\\ \\hline", "    \\end{tabular}", "\\end{table}"));
}

TEST(LatexWriter, EscapeInOnePass) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"50% of $x_1", "50\\% of \\$x\\_1"}, {"a\\b", "a\\textbackslash{}b"}, {"{~}", "\\{\\textasciitilde{}\\}"},
      {"&", "\\&"}, {"^2", "\\textasciicircum{}2"}, {"#", "\\#"}, {"<>|\"'\n", "<>|\"'\n"}, {"", ""},
      {"\\textbackslash{}", "\\textbackslash{}textbackslash\\{\\}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tbx::latex::writer::escape_latex(c.in), c.want) << c.in;
}

}  // namespace
