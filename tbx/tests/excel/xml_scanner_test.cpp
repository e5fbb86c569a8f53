// Our scanner of OOXML parts against expat: the same documents, fed in pieces of several sizes
// (so that texts, references, letters and tags are cut at every place), give the same events;
// documents expat refuses are refused too.
#include <gtest/gtest.h>

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "excel/xml.hpp"
#include "xml_recorder.hpp"

namespace tbx::xml_scanner_test {
namespace {

using xml_test::Recorder;

// The events our scanner gives, or "error".
std::string scan(const std::string& doc, std::size_t piece) {
  Recorder r;
  excel::workbook::XmlScanner s(r);
  for (std::size_t at = 0;; at += piece) {
    const std::size_t n = std::min(piece, doc.size() - std::min(at, doc.size()));
    std::memcpy(s.buffer(std::max<std::size_t>(n, 1)), doc.data() + std::min(at, doc.size()), n);
    if (!s.parse(n, n == 0)) return "error";
    if (n == 0) break;
  }
  r.flush();
  return r.out;
}

std::string with_expat(const std::string& doc) {
  Recorder r;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &r);
  XML_SetElementHandler(
      p,
      [](void* ud, const XML_Char* n, const XML_Char** atts) { static_cast<Recorder*>(ud)->start(excel::workbook::split(n), atts); },
      [](void* ud, const XML_Char* n) { static_cast<Recorder*>(ud)->end(excel::workbook::split(n)); });
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* s, int len) {
    static_cast<Recorder*>(ud)->text(std::string_view(s, static_cast<std::size_t>(len)));
  });
  const bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  r.flush();
  return ok ? r.out : "error";
}

TEST(XmlScanner, GivesTheEventsExpatGives) {
  const std::vector<std::string> docs = {
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\n<worksheet xmlns=\"urn:x\" xmlns:r=\"urn:r\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r='B1'><v>1.5</v></c><c r=\"C1\"/></row></sheetData></worksheet>",
      "\xEF\xBB\xBF<a>x &lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#x1F600; é 日本</a>",
      "<x:a x:b=\"1 &amp; 2\"\tc = 'q\"'\n d=\"a\r\nb\tc&#10;\"><![CDATA[<raw> & ]]><!-- note --> t\r\nu\rv<?pi x?></x:a>",
      "<a><b></b ><c/><d e=\"&#x9;\"/>" + std::string(100000, 'z') + "</a>",
      "<a><bb></bb><bb></bb><c d=\"1\"></c></a>",
      "<a>" + std::string(70000, ' ') + "&amp;" + std::string(65531, 'y') + "\xC3\xA9</a>",
      std::string("<a b=\"") + std::string(200000, 'v') + ">\"/>",
      // Elements of one short text, read whole, about the length up to which they are.
      "<r><v>" + std::string(63, '1') + "</v><v>" + std::string(64, '2') + "</v><v>" + std::string(65, '3') +
          "</v><v></v><w>a\tb\nc</w><v>\xC3\xA9</v><v>a\r\nb</v><vv>1</vv></r>",
      // Refused by both:
      "<r><v>1</w></r>",
      "<r><v>1</vv></r>",
      "<a><b></a></b>",
      "<a>",
      "",
      "   ",
      "<a>&bogus;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>\x01</a>",
      "<a>\xC3</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a b=\"<\"/>",
      "<a b=1/>",
      "<a/><b/>",
      "<a>&amp</a>",
      "<a b=\"1\"c=\"2\"/>",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 80));
    const std::string want = with_expat(doc);
    for (std::size_t piece : {1, 2, 3, 7, 64, 65536, 1 << 20}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(scan(doc, piece), want);
    }
  }
}

// Expat reads a document type declaration; we refuse any, since it could declare entities.
TEST(XmlScanner, RefusesDocumentTypes) { EXPECT_EQ(scan("<!DOCTYPE a><a/>", 64), "error"); }

TEST(XmlScanner, ErrorsTellTheLine) {
  Recorder r;
  excel::workbook::XmlScanner s(r);
  const std::string doc = "<a>\n\n<b></c></a>";
  std::memcpy(s.buffer(doc.size()), doc.data(), doc.size());
  EXPECT_FALSE(s.parse(doc.size(), true));
  EXPECT_EQ(s.error_text(), "mismatched tag at line 3");
}

}  // namespace
}  // namespace tbx::xml_scanner_test
