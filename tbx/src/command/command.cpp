#include "command/command.hpp"

namespace tbx::command {

namespace {

using record::Text;

constexpr record::FieldDesc kConvertFields[] = {
    record::field<&Convert::read_file, Text>("read_file"),
    record::field<&Convert::reader_options, erlang::ReaderOptionsKind>("reader_options"),
    record::field<&Convert::write_file, Text>("write_file"),
    record::field<&Convert::writer_options, erlang::WriterOptionsKind>("writer_options"),
};
constexpr record::RecordDesc kConvert{"Convert", "struct variant Command::Convert", kConvertFields};

constexpr record::FieldDesc kQueryFields[] = {
    record::field<&QueryParquet::file, Text>("file"),
    record::field<&QueryParquet::table_name, Text>("table_name"),
    record::field<&QueryParquet::sql_statement, Text>("sql_statement"),
    record::field<&QueryParquet::page_index, record::U64>("page_index"),
};
constexpr record::RecordDesc kQuery{"QueryParquet", "struct variant Command::QueryParquet", kQueryFields};

constexpr record::FieldDesc kSummarizeFields[] = {
    record::field<&SummarizeParquet::file, Text>("file"),
};
constexpr record::RecordDesc kSummarize{"SummarizeParquet", "struct variant Command::SummarizeParquet",
                                        kSummarizeFields};

constexpr record::UnionMember kMembers[] = {
    {"convert", "Convert", false},
    {"query_parquet", "QueryParquet", false},
    {"summarize_parquet", "SummarizeParquet", false},
};
constexpr record::UnionDesc kCommand{"Command", "type", kMembers, false};

}  // namespace

const record::RecordDesc& record_desc(const Convert*) { return kConvert; }
const record::RecordDesc& record_desc(const QueryParquet*) { return kQuery; }
const record::RecordDesc& record_desc(const SummarizeParquet*) { return kSummarize; }

Result<Command> Command::deserialize(const jsonlib::Json& value) {
  return record::read_union<Command>(kCommand, value);
}

void write_debug(record::DebugWriter& w, const Command& c) { record::write_union_debug(w, kCommand, c); }

}  // namespace tbx::command
