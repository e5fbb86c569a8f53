// The option record of the SQL writer.
#pragma once

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace tbx::sql::writer {

// The target dialect (JSON names "postgres", "mysql", "sqlite").
enum class Syntax : std::uint8_t { Postgres, Mysql, Sqlite };

struct Options {  // every field required in JSON
  Syntax syntax = Syntax::Postgres;
  bool create_table = false;
  std::string table_name;  // used unchanged
  friend bool operator==(const Options&, const Options&) = default;
};

const record::EnumDesc& enum_desc(Syntax);
const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::sql::writer
