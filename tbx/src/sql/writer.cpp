#include "sql/writer.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "reader/rows.hpp"
#include "util/util.hpp"
#include "jsonlib/number.hpp"

namespace tbx::sql::writer {

using tbx::reader::DataType;
using tbx::reader::TypeKind;
using tbx::reader::Value;
using tbx::reader::ValueKind;

namespace {

constexpr std::string_view kTimezones = "Timezones are not supported yet";
constexpr std::string_view kBinary = "Binary columns in SQL are not supported";

// A quoted text with every `quote` inside it doubled (and every backslash when `backslash`).
void append_quoted(std::string& out, char open, char close, std::string_view text, bool backslash = false) {
  out.push_back(open);
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == close || (backslash && c == '\\')) {
      out.append(text.substr(run, i + 1 - run));
      out.push_back(c);
      run = i + 1;
    }
  }
  out.append(text.substr(run));
  out.push_back(close);
}

void append_string_literal(std::string& out, Syntax syntax, std::string_view text) {
  append_quoted(out, '\'', '\'', text, syntax == Syntax::Mysql);
}

void append_time(std::string& out, std::int64_t n) {
  constexpr std::int64_t kHour = 3'600'000'000'000, kMinute = 60'000'000'000, kSecond = 1'000'000'000;
  char buf[80];
  const auto micros = (n % kSecond) / 1000;
  const int len = std::snprintf(buf, sizeof buf, "'%lld:%lld:%lld.%06lld'", static_cast<long long>(n / kHour),
                                static_cast<long long>((n % kHour) / kMinute),
                                static_cast<long long>((n % kMinute) / kSecond), static_cast<long long>(micros));
  out.append(buf, static_cast<std::size_t>(len));
}

// NaN and the infinities have no numeric literal; each dialect gets what it stores for them:
// PostgreSQL reads the quoted names into a double precision column, SQLite reads an overflowing
// literal as infinity and stores NaN as NULL, MySQL has neither and takes NULL.
void append_non_finite(std::string& out, Syntax syntax, double f) {
  switch (syntax) {
    case Syntax::Postgres: out += std::isnan(f) ? "'NaN'" : (f > 0 ? "'Infinity'" : "'-Infinity'"); return;
    case Syntax::Sqlite: out += std::isnan(f) ? "NULL" : (f > 0 ? "9e999" : "-9e999"); return;
    case Syntax::Mysql: out += "NULL"; return;
  }
}

}  // namespace

void write_identifier(std::string& out, Syntax syntax, std::string_view name) {
  switch (syntax) {
    case Syntax::Postgres: append_quoted(out, '"', '"', name); return;
    case Syntax::Mysql: append_quoted(out, '`', '`', name); return;
    case Syntax::Sqlite:
      // A "]" cannot stand inside brackets.
      if (name.find(']') == std::string_view::npos) {
        out.push_back('[');
        out.append(name);
        out.push_back(']');
      } else {
        append_quoted(out, '"', '"', name);
      }
      return;
  }
}

Result<void> write_identifier(io::BufferedOutput& out, Syntax syntax, std::string_view name) {
  std::string text;
  write_identifier(text, syntax, name);
  return out.write(text);
}

std::string data_type(Syntax syntax, const DataType& type) {
  const int d = static_cast<int>(syntax);  // Postgres, Mysql, Sqlite
  auto pick = [d](const char* pg, const char* my, const char* lite) { return std::string(d == 0 ? pg : d == 1 ? my : lite); };
  switch (type.kind()) {
    case TypeKind::Null:
    case TypeKind::String: return pick("text", "VARCHAR(1024)", "TEXT");
    case TypeKind::Bool: return pick("boolean", "BOOLEAN", "INT");
    case TypeKind::Binary: return pick("bytea", "BLOB", "BLOB");
    case TypeKind::Int: return pick("bigint", "BIGINT", "INT");
    case TypeKind::Int128: return pick("bigint", "BIGINT", "TEXT");
    case TypeKind::Decimal: {
      if (syntax == Syntax::Sqlite) return "TEXT";
      std::string s = syntax == Syntax::Postgres ? "decimal(" : "DECIMAL(";
      s += std::to_string(type.precision());
      s += ", ";
      s += std::to_string(type.scale());
      s += ')';
      return s;
    }
    case TypeKind::Float: return pick("double precision", "DOUBLE", "REAL");
    case TypeKind::Array:
    case TypeKind::Object: return pick("json", "JSON", "TEXT");
    case TypeKind::DateTime:
      return type.zone() ? pick("timestamptz", "DATETIME", "TEXT") : pick("timestamp", "DATETIME", "TEXT");
    case TypeKind::Time: return pick("time", "TIME", "TEXT");
  }
  return {};
}

Result<void> write_literal(std::string& out, Syntax syntax, const DataType& column, const Value& value,
                           std::string& scratch) {
  if (column.is(TypeKind::DateTime) && column.zone()) return Error::custom(std::string(kTimezones));
  const bool sqlite = syntax == Syntax::Sqlite;
  switch (value.kind()) {
    case ValueKind::DateTime: {
      TBX_TRY(auto text, util::format_millis_as_iso8601(value.datetime_millis(), value.datetime_zone()));
      out.push_back('\'');
      out += text;
      out.push_back('\'');
      return {};
    }
    case ValueKind::Time: append_time(out, value.as_time()); return {};
    case ValueKind::Null: out += "NULL"; return {};
    case ValueKind::Bool: out += value.as_bool() ? "TRUE" : "FALSE"; return {};
    case ValueKind::String: append_string_literal(out, syntax, value.as_string()); return {};
    case ValueKind::Int: {
      char buf[jsonlib::kInt128TextMax];
      out += jsonlib::int128_text(buf, value.as_int());
      return {};
    }
    case ValueKind::Int128: {
      char buf[jsonlib::kInt128TextMax];
      if (sqlite) out.push_back('\'');
      out += jsonlib::int128_text(buf, value.as_int128());
      if (sqlite) out.push_back('\'');
      return {};
    }
    case ValueKind::Decimal:
      if (sqlite) out.push_back('\'');
      util::write_decimal(out, value.decimal_unscaled(), value.decimal_scale());
      if (sqlite) out.push_back('\'');
      return {};
    case ValueKind::Float:
      if (std::isfinite(value.as_float()))
        util::write_float_plain(out, value.as_float());
      else
        append_non_finite(out, syntax, value.as_float());
      return {};
    case ValueKind::Array:
    case ValueKind::Object:
      scratch.clear();
      TBX_TRY_VOID(util::write_value(scratch, value));
      append_string_literal(out, syntax, scratch);
      return {};
    case ValueKind::Binary: return Error::custom(std::string(kBinary));
  }
  return {};
}

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options) {
  TBX_TRY(auto rows, tbx::reader::into_rows(std::move(input)));
  const std::vector<tbx::reader::Field> fields = rows.fields();
  const Syntax syntax = options.syntax;

  std::string text;  // one statement head or one row at a time
  std::string scratch;
  if (options.create_table) {
    text += "CREATE TABLE ";
    write_identifier(text, syntax, options.table_name);
    text += " (\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) text += ",\n";
      text += "  ";
      write_identifier(text, syntax, fields[i].name);
      text.push_back(' ');
      text += data_type(syntax, fields[i].data_type);
      if (fields[i].is_nullable) text += " NULL";
    }
    text += "\n);\n\n";
    TBX_TRY_VOID(out.write(text));
  }

  // Without rows there is no INSERT at all: an empty VALUES list is not valid SQL in any dialect.
  tbx::reader::Row row;
  auto more = rows.next(row);
  if (more && !*more) return out.flush();

  text.clear();
  text += "INSERT INTO ";
  write_identifier(text, syntax, options.table_name);
  text += " (";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) text.push_back(',');
    write_identifier(text, syntax, fields[i].name);
  }
  text += ")\nVALUES\n";
  TBX_TRY_VOID(out.write(text));

  for (bool first = true;; first = false) {
    if (!more) return std::move(more).error();
    if (!*more) break;
    text.clear();
    if (!first) text += ",\n";
    text.push_back('(');
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto value = row.next_field_value();
      if (!value) {
        (void)out.write(text);  // the values before the failing one stay in the output
        return std::move(value).error();
      }
      if (i) text.push_back(',');
      if (auto r = write_literal(text, syntax, fields[i].data_type, **value, scratch); !r) {
        (void)out.write(text);
        return r;
      }
    }
    text.push_back(')');
    TBX_TRY_VOID(out.write(text));
    more = rows.next(row);
  }
  TBX_TRY_VOID(out.write(";\n"));
  return out.flush();
}

}  // namespace tbx::sql::writer
