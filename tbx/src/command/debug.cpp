#include "command/debug.hpp"

namespace tbx::command {

namespace {

template <class T>
std::string render(const T& value, bool pretty) {
  std::string out;
  record::DebugWriter w(out, pretty);
  write_debug(w, value);
  return out;
}

void write_io_debug(record::DebugWriter& w, const error::IoErrorInfo& io) {
  if (io.code != 0) {
    w.open_struct("Os");
    w.field("code");
    w.sint(io.code);
    w.field("message");
    w.text(io.message);
  } else {
    w.open_struct("Custom");
    w.field("error");
    w.text(io.message);
  }
  w.close();
}

// Name(<one value>)
template <class F>
void tuple1(record::DebugWriter& w, std::string_view name, F&& inner) {
  w.open_tuple(name);
  w.entry();
  inner();
  w.close();
}

void write_result_debug(record::DebugWriter& w, const Result<void>& r) {
  if (r) {
    tuple1(w, "Ok", [&] { w.raw("()"); });
  } else {
    tuple1(w, "Err", [&] { write_debug(w, r.error()); });
  }
}

}  // namespace

void write_debug(record::DebugWriter& w, const Error& e) {
  using error::ErrorKind;
  tuple1(w, error::kind_name(e.kind()), [&] {
    switch (e.kind()) {
      case ErrorKind::IoError: write_io_debug(w, *e.io_info()); break;
      case ErrorKind::JsonError: {
        const error::JsonErrorInfo& j = *e.json_info();
        if (j.is_io) {
          tuple1(w, "Io", [&] { write_io_debug(w, j.io); });
        } else {
          // The JSON layer's own form stays on one line.
          w.raw("Error(");
          w.text(j.message);
          w.raw(", line: " + std::to_string(j.line) + ", column: " + std::to_string(j.column) + ")");
        }
        break;
      }
      case ErrorKind::CsvError:
      case ErrorKind::ColumnarError:
      case ErrorKind::ArrowError:
      case ErrorKind::ParquetError: tuple1(w, "Error", [&] { w.text(e.message()); }); break;
      default: w.text(e.message());
    }
  });
}

std::string debug(const Command& c, bool pretty) { return render(c, pretty); }
std::string debug(const erlang::ReaderOptions& o, bool pretty) { return render(o, pretty); }
std::string debug(const erlang::WriterOptions& o, bool pretty) { return render(o, pretty); }

std::string debug(const Result<void>& r, bool pretty) {
  std::string out;
  record::DebugWriter w(out, pretty);
  write_result_debug(w, r);
  return out;
}

std::string dump_command(const Command& c) {
  std::string out = "[src/main:51:5] &command = ";
  record::DebugWriter w(out, true);
  write_debug(w, c);
  out += '\n';
  return out;
}

std::string dump_result(const Result<void>& r) {
  std::string out = "[src/main:52:5] execute_command(command) = ";
  record::DebugWriter w(out, true);
  write_result_debug(w, r);
  out += '\n';
  return out;
}

}  // namespace tbx::command
