// Test helper: the events of an XML part as one text (start tags with their attributes, end
// tags, and each element's texts run together), to compare one parser's with another's.
#pragma once

#include <string>
#include <string_view>

#include "excel/xml.hpp"

namespace tbx::xml_test {

class Recorder : public excel::workbook::XmlHandler {
 public:
  void start(const excel::workbook::Name& n, const char** atts) override {
    flush();
    out += "<" + std::string(n.ns) + ":" + std::string(n.local);
    for (; *atts; atts += 2) out += std::string(" ") + atts[0] + "=[" + atts[1] + "]";
    out += ">";
  }
  void end(const excel::workbook::Name& n) override {
    flush();
    out += "</" + std::string(n.local) + ">";
  }
  void text(std::string_view s) override { pending += s; }
  void flush() {
    if (!pending.empty()) out += "{" + pending + "}";
    pending.clear();
  }
  std::string out, pending;
};

}  // namespace tbx::xml_test
