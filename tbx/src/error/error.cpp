#include "error/error.hpp"

#include <cstring>

namespace tbx::error {

struct Error::Payload {
  ErrorKind kind;
  std::string text;    // text kinds and plain library errors
  JsonErrorInfo json;  // JsonError
  IoErrorInfo io;      // IoError
};

namespace {

constexpr std::string_view kNames[] = {
    "CustomError", "CsvError",     "JsonError",  "IoError",     "ColumnarError", "ArrowError",
    "ParquetError", "InputError",  "OutputError", "DuckDBError", "ExcelError",
};

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string io_debug(const IoErrorInfo& io) {
  std::string out;
  if (io.code != 0) {
    out = "Os { code: " + std::to_string(io.code) + ", message: ";
    append_debug_string(out, io.message);
    out += " }";
  } else {
    out = "Custom { error: ";
    append_debug_string(out, io.message);
    out += " }";
  }
  return out;
}

Error make(ErrorKind kind, std::string text) {
  auto p = std::make_shared<Error::Payload>();
  p->kind = kind;
  p->text = std::move(text);
  return Error(std::move(p));
}

}  // namespace

std::string_view kind_name(ErrorKind kind) { return kNames[static_cast<int>(kind)]; }

void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}


std::string IoErrorInfo::display() const {
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

std::string JsonErrorInfo::display() const {
  if (is_io) return io.display();
  if (line == 0 && column == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error Error::custom(std::string text) { return make(ErrorKind::CustomError, std::move(text)); }
Error Error::csv(std::string text) { return make(ErrorKind::CsvError, std::move(text)); }
Error Error::json(JsonErrorInfo info) {
  auto p = std::make_shared<Payload>();
  p->kind = ErrorKind::JsonError;
  p->text = info.display();
  p->json = std::move(info);
  return Error(std::move(p));
}
Error Error::json(std::string message, std::uint64_t line, std::uint64_t column) {
  JsonErrorInfo info;
  info.message = std::move(message);
  info.line = line;
  info.column = column;
  return json(std::move(info));
}
Error Error::io(IoErrorInfo info) {
  auto p = std::make_shared<Payload>();
  p->kind = ErrorKind::IoError;
  p->text = info.display();
  p->io = std::move(info);
  return Error(std::move(p));
}
Error Error::io(int code, std::string message) { return io(IoErrorInfo{code, std::move(message)}); }
Error Error::io_errno(int code) { return io(code, std::strerror(code)); }
Error Error::columnar(std::string text) { return make(ErrorKind::ColumnarError, std::move(text)); }
Error Error::arrow(std::string text) { return make(ErrorKind::ArrowError, std::move(text)); }
Error Error::parquet(std::string text) { return make(ErrorKind::ParquetError, std::move(text)); }
Error Error::input(std::string text) { return make(ErrorKind::InputError, std::move(text)); }
Error Error::output_text(std::string text) { return make(ErrorKind::OutputError, std::move(text)); }
Error Error::duckdb(std::string text) { return make(ErrorKind::DuckDBError, std::move(text)); }
Error Error::excel(std::string text) { return make(ErrorKind::ExcelError, std::move(text)); }
Error Error::output(const Error& inner) { return output_text(inner.display()); }

ErrorKind Error::kind() const { return p_->kind; }
const std::string& Error::message() const { return p_->text; }
const JsonErrorInfo* Error::json_info() const {
  return p_->kind == ErrorKind::JsonError ? &p_->json : nullptr;
}
const IoErrorInfo* Error::io_info() const {
  if (p_->kind == ErrorKind::IoError) return &p_->io;
  if (p_->kind == ErrorKind::JsonError && p_->json.is_io) return &p_->json.io;
  return nullptr;
}

std::string Error::display() const {
  switch (p_->kind) {
    case ErrorKind::ParquetError: return "Parquet Error: " + p_->text;
    case ErrorKind::InputError: return "Input Error: " + p_->text;
    case ErrorKind::OutputError: return "Output Error: " + p_->text;
    case ErrorKind::DuckDBError: return "DuckDB Error: " + p_->text;
    case ErrorKind::ExcelError: return "Excel Error: " + p_->text;
    default: return p_->text;
  }
}

std::string Error::debug() const {
  std::string out(kind_name(p_->kind));
  out.push_back('(');
  switch (p_->kind) {
    case ErrorKind::IoError: out += io_debug(p_->io); break;
    case ErrorKind::JsonError:
      if (p_->json.is_io) {
        out += "Io(" + io_debug(p_->json.io) + ")";
      } else {
        out += "Error(";
        append_debug_string(out, p_->json.message);
        out += ", line: " + std::to_string(p_->json.line) +
               ", column: " + std::to_string(p_->json.column) + ")";
      }
      break;
    case ErrorKind::CsvError:
    case ErrorKind::ColumnarError:
    case ErrorKind::ArrowError:
    case ErrorKind::ParquetError:
      out += "Error(";
      append_debug_string(out, p_->text);
      out += ")";
      break;
    default: append_debug_string(out, p_->text);
  }
  out.push_back(')');
  return out;
}

std::string Error::to_json() const {
  std::string out;
  append_json_string(out, display());
  return out;
}

bool Error::operator==(const Error& other) const {
  if (p_ == other.p_) return true;
  if (!p_ || !other.p_) return false;
  return p_->kind == other.p_->kind && p_->text == other.p_->text;
}

}  // namespace tbx::error
