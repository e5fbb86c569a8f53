// The markup outputs read back by independent parsers: the XML and HTML outputs by expat (the
// HTML fragment is well-formed markup, so a strict parser serves), the PDF by pdftotext.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../writers/support.hpp"
#include "html/writer.hpp"
#include "pdf/writer.hpp"
#include "xml/writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tbx::testing;
using tbx::reader::DataType;
using tbx::reader::Value;
using ReaderPtr = std::unique_ptr<tbx::reader::ValueReader>;

// Texts that try to break out of a cell or an element.
const std::vector<std::string> kHostile = {"</td></tr><tr><td>x", "]]></name><evil/>", "a&amp;b &lt; <!-- c -->",
                                           "\"quoted\" 'single' \\ \\end{tabular}", "'); DROP TABLE t; --",
                                           "naïve 日本 <script>alert(1)</script>"};

DataType hostile_schema() {
  return schema({field("id", DataType::integer()), field("<name> & \"x\"", DataType::string())});
}
std::vector<Value> hostile_rows() {
  std::vector<Value> rows;
  for (std::size_t i = 0; i < kHostile.size(); ++i)
    rows.push_back(rec({{"id", Value::integer(static_cast<std::int64_t>(i))}, {"<name> & \"x\"", Value::string(kHostile[i])}}));
  return rows;
}

// Element paths ("root/row/id") with the text each element holds, in document order.
struct Parsed {
  bool ok = false;
  std::string error;
  std::vector<std::pair<std::string, std::string>> elements;
  std::vector<std::string> open;
  std::vector<std::size_t> open_index;
};

Parsed parse(const std::string& doc) {
  Parsed p;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(
      parser,
      [](void* d, const XML_Char* name, const XML_Char**) {
        auto* p = static_cast<Parsed*>(d);
        p->open.push_back(name);
        std::string path;
        for (const auto& n : p->open) path += (path.empty() ? "" : "/") + n;
        p->open_index.push_back(p->elements.size());
        p->elements.emplace_back(path, "");
      },
      [](void* d, const XML_Char*) {
        static_cast<Parsed*>(d)->open.pop_back();
        static_cast<Parsed*>(d)->open_index.pop_back();
      });
  XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* s, int len) {
    auto* p = static_cast<Parsed*>(d);
    p->elements[p->open_index.back()].second.append(s, static_cast<std::size_t>(len));
  });
  p.ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  if (!p.ok) p.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return p;
}

TEST(MarkupParsers, XmlParsesAndKeepsEveryValue) {
  auto w = capture([](tbx::io::BufferedOutput o, ReaderPtr r) { return tbx::xml::writer::write(std::move(o), std::move(r)); },
                   std::make_unique<SchemaReader>(hostile_schema(), hostile_rows()));
  ASSERT_TRUE(w.result);
  auto p = parse(w.output);
  ASSERT_TRUE(p.ok) << p.error << "\n" << w.output;
  // root, then per row: row, id, name.
  ASSERT_EQ(p.elements.size(), 1 + 3 * kHostile.size());
  for (std::size_t i = 0; i < kHostile.size(); ++i) {
    EXPECT_EQ(p.elements[1 + 3 * i].first, "root/row");
    EXPECT_EQ(p.elements[2 + 3 * i], std::make_pair(std::string("root/row/id"), std::to_string(i)));
    EXPECT_EQ(p.elements[3 + 3 * i], std::make_pair(std::string("root/row/_name_x_"), kHostile[i]));
  }
}

TEST(MarkupParsers, HtmlFragmentParsesAndKeepsEveryValue) {
  auto w = capture([](tbx::io::BufferedOutput o, ReaderPtr r) { return tbx::html::writer::write(std::move(o), std::move(r)); },
                   std::make_unique<SchemaReader>(hostile_schema(), hostile_rows()));
  ASSERT_TRUE(w.result);
  auto p = parse(w.output);
  ASSERT_TRUE(p.ok) << p.error << "\n" << w.output;
  // table, thead, tr, td, td, tbody, then per row: tr, td, td.
  ASSERT_EQ(p.elements.size(), 6 + 3 * kHostile.size());
  EXPECT_EQ(p.elements[4], std::make_pair(std::string("table/thead/tr/td"), std::string("<name> & \"x\"")));
  for (std::size_t i = 0; i < kHostile.size(); ++i) {
    EXPECT_EQ(p.elements[6 + 3 * i].first, "table/tbody/tr");
    EXPECT_EQ(p.elements[8 + 3 * i], std::make_pair(std::string("table/tbody/tr/td"), kHostile[i]));
  }
}

TEST(MarkupParsers, PdfHoldsTheCellTexts) {
  const fs::path dir = fs::temp_directory_path() / ("tbx-pdf-interop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto w = capture(
      [](tbx::io::BufferedOutput o, ReaderPtr r) {
        return tbx::pdf::writer::write(std::move(o), std::move(r),
                                       {tbx::pdf::writer::Orientation::Landscape, tbx::pdf::writer::PageSize::A4, 10.0f});
      },
      std::make_unique<SchemaReader>(
          schema({field("city", DataType::string()), field("people", DataType::integer()), field("note", DataType::string())}),
          std::vector<Value>{rec({{"city", Value::string("Lisbon")}, {"people", Value::integer(545923)}, {"note", Value::string("x<y & z")}}),
                             rec({{"city", Value::string("Zürich")}, {"people", Value::integer(421878)}})}));
  ASSERT_TRUE(w.result) << w.result.error().display();
  ASSERT_TRUE(w.output.starts_with("%PDF-"));
  std::ofstream(dir / "out.pdf") << w.output;
  FILE* p = ::popen(("pdftotext -layout " + (dir / "out.pdf").string() + " -").c_str(), "r");
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  fs::remove_all(dir);
  for (const char* cell : {"city", "people", "note", "Lisbon", "545923", "x<y & z", "Zürich", "421878"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell << " not in:\n" << text;
}

}  // namespace
