// The debug form of records, tuples and lists: compact ("Options { mode: Auto }") or pretty (one
// entry per line, each level four spaces deeper, every entry followed by ","), as the shell's
// dumps print them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::record {

class DebugWriter {
 public:
  DebugWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  bool pretty() const { return pretty_; }

  // Containers: open, then start each entry with field() (structs) or entry() (tuples and lists)
  // and write its value, then close(). A struct or tuple without entries prints its name alone,
  // a list without entries as [].
  void open_struct(std::string_view name);
  void open_tuple(std::string_view name);
  void open_list();
  void field(std::string_view name);
  void entry();
  void close();

  // Scalars.
  void raw(std::string_view text) { out_ += text; }
  void text(std::string_view s);  // quoted, with escapes
  void uint(std::uint64_t v) { out_ += std::to_string(v); }
  void sint(std::int64_t v) { out_ += std::to_string(v); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void f32(float f);

 private:
  enum class Shape : std::uint8_t { Struct, Tuple, List };
  struct Frame {
    Shape shape;
    bool any;
  };
  void start_entry();
  void indent(std::size_t levels) { out_.append(levels * 4, ' '); }

  std::string& out_;
  bool pretty_;
  std::vector<Frame> frames_;
};

// A text in double quotes: \" \\ \0 \t \r \n, and \u{hex} for other control characters and for
// characters that do not print (format, separator, private-use, unassigned, combining marks).
void write_debug_string(std::string& out, std::string_view s);

// A 32-bit float in its shortest round-trip digits: 10.0, 0.5, 1e16, 1e-5, -0.0, NaN, inf.
void write_debug_f32(std::string& out, float f);

}  // namespace tbx::record
