#include "record/debug.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tbx::record {

void DebugWriter::open_struct(std::string_view name) {
  out_ += name;
  frames_.push_back({Shape::Struct, false});
}

void DebugWriter::open_tuple(std::string_view name) {
  out_ += name;
  frames_.push_back({Shape::Tuple, false});
}

void DebugWriter::open_list() { frames_.push_back({Shape::List, false}); }

void DebugWriter::start_entry() {
  Frame& f = frames_.back();
  if (!f.any) {
    switch (f.shape) {
      case Shape::Struct: out_ += pretty_ ? " {\n" : " { "; break;
      case Shape::Tuple: out_ += pretty_ ? "(\n" : "("; break;
      case Shape::List: out_ += pretty_ ? "[\n" : "["; break;
    }
    f.any = true;
  } else {
    out_ += pretty_ ? ",\n" : ", ";
  }
  if (pretty_) indent(frames_.size());
}

void DebugWriter::field(std::string_view name) {
  start_entry();
  out_ += name;
  out_ += ": ";
}

void DebugWriter::entry() { start_entry(); }

void DebugWriter::close() {
  Frame f = frames_.back();
  frames_.pop_back();
  if (!f.any) {
    if (f.shape == Shape::List) out_ += "[]";
    return;
  }
  if (pretty_) {
    out_ += ",\n";
    indent(frames_.size());
  } else if (f.shape == Shape::Struct) {
    out_ += ' ';
  }
  out_ += f.shape == Shape::Struct ? '}' : f.shape == Shape::Tuple ? ')' : ']';
}

void DebugWriter::text(std::string_view s) { write_debug_string(out_, s); }

void DebugWriter::f32(float f) { write_debug_f32(out_, f); }

namespace {

bool prints(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

void write_unicode_escape(std::string& out, std::uint32_t c) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

}  // namespace

void write_debug_string(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
          if (b < 0x20 || b == 0x7f)
            write_unicode_escape(out, b);
          else
            out += static_cast<char>(b);
      }
      continue;
    }
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0)
      write_unicode_escape(out, 0xFFFD);  // not UTF-8: shown as the replacement character
    else if (prints(c))
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    else
      write_unicode_escape(out, static_cast<std::uint32_t>(c));
  }
  out += '"';
}

void write_debug_f32(std::string& out, float f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest digits d.ddd and the decimal exponent, from the scientific form "-d.ddde-XX".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (negative) out += '-';
  float a = std::fabs(f);
  if ((a != 0 && a < 1e-4f) || a >= 1e16f) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp);
    return;
  }
  if (exp >= 0) {
    auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

}  // namespace tbx::record
