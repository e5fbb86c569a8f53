#include "latex/writer.hpp"

#include "reader/rows.hpp"
#include "util/util.hpp"

namespace tbx::latex::writer {

void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view with;
    switch (text[i]) {
      case '&': with = "\\&"; break;
      case '%': with = "\\%"; break;
      case '$': with = "\\$"; break;
      case '#': with = "\\#"; break;
      case '_': with = "\\_"; break;
      case '{': with = "\\{"; break;
      case '}': with = "\\}"; break;
      case '~': with = "\\textasciitilde{}"; break;
      case '^': with = "\\textasciicircum{}"; break;
      case '\\': with = "\\textbackslash{}"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out.append(with);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string escape_latex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

Result<void> write_header(io::BufferedOutput& out, const std::vector<tbx::reader::Field>& fields) {
  std::string line = "        ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += " & ";
    line += "\\textbf{";
    append_escaped(line, fields[i].name);
    line += "}";
  }
  line += " \\\\\n";
  return out.write(line);
}

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options) {
  TBX_TRY(auto rows, tbx::reader::into_rows(std::move(input)));
  std::string text = "\\begin{table}[htbp]\n    \\centering\n";
  if (options.caption) {
    text += "    \\caption{";
    text += *options.caption;
    text += "}\n";
  }
  if (options.label) {
    text += "    \\label{";
    text += *options.label;
    text += "}\n";
  }
  text += "    \\begin{tabular}{|";
  for (std::size_t i = 0; i < rows.fields().size(); ++i) text += "c|";
  text += "}\n        \\hline\n";
  TBX_TRY_VOID(out.write(text));
  if (options.header) {
    TBX_TRY_VOID(write_header(out, rows.fields()));
    TBX_TRY_VOID(out.write("        \\hline\n"));
  }

  const std::size_t width = rows.fields().size();
  std::string cell;  // one cell's text, reused
  tbx::reader::Row row;
  for (;;) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    // The whole row is rendered before any of it is written.
    text.assign("        ");
    for (std::size_t i = 0; i < width; ++i) {
      TBX_TRY(const tbx::reader::Value* value, row.next_field_value());
      cell.clear();
      TBX_TRY_VOID(util::write_value(cell, *value));
      if (i) text += " & ";
      append_escaped(text, cell);
    }
    text += " \\\\ \\hline\n";
    TBX_TRY_VOID(out.write(text));
  }
  TBX_TRY_VOID(out.write("    \\end{tabular}\n\\end{table}\n"));
  return out.flush();
}

}  // namespace tbx::latex::writer
