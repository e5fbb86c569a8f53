#include "sql/options.hpp"

namespace tbx::sql::writer {

namespace {

constexpr std::string_view kSyntaxNames[] = {"postgres", "mysql", "sqlite"};
constexpr std::string_view kSyntaxDebug[] = {"Postgres", "Mysql", "Sqlite"};
constexpr record::EnumDesc kSyntax{kSyntaxNames, kSyntaxDebug};

constexpr record::FieldDesc kFields[] = {
    record::field<&Options::syntax, record::Enum<Syntax>>("syntax"),
    record::field<&Options::create_table, record::Boolean>("create_table"),
    record::field<&Options::table_name, record::Text>("table_name"),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::EnumDesc& enum_desc(Syntax) { return kSyntax; }
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace tbx::sql::writer
