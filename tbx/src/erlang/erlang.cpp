#include "erlang/erlang.hpp"

namespace tbx::erlang {

namespace {

constexpr record::RecordDesc kHtml{"Html", "struct variant WriterOptions::Html", {}};
constexpr record::RecordDesc kXml{"Xml", "struct variant WriterOptions::Xml", {}};

constexpr record::UnionMember kReaderMembers[] = {
    {"csv", "Csv", true},         {"json", "Json", true},       {"excel", "Excel", true},
    {"avro", "Avro", true},       {"parquet", "Parquet", true}, {"arrow", "Arrow", true},
};
constexpr record::UnionDesc kReader{"ReaderOptions", "format_id", kReaderMembers, true};

constexpr record::UnionMember kWriterMembers[] = {
    {"csv", "Csv", true},           {"json", "Json", true},         {"sql", "Sql", true},
    {"html", "Html", false},        {"xml", "Xml", false},          {"avro", "Avro", true},
    {"parquet", "Parquet", true},   {"arrow", "Arrow", true},       {"excel", "Excel", true},
    {"markdown", "Markdown", true}, {"pdf", "Pdf", true},           {"latex", "Latex", true},
};
constexpr record::UnionDesc kWriter{"WriterOptions", "format_id", kWriterMembers, true};

static_assert(std::size(kReaderMembers) == std::variant_size_v<ReaderOptions::Base>);
static_assert(std::size(kWriterMembers) == std::variant_size_v<WriterOptions::Base>);

}  // namespace

const record::RecordDesc& record_desc(const Html*) { return kHtml; }
const record::RecordDesc& record_desc(const Xml*) { return kXml; }

Result<ReaderOptions> ReaderOptions::deserialize(const jsonlib::Json& value) {
  return record::read_union<ReaderOptions>(kReader, value);
}

Result<WriterOptions> WriterOptions::deserialize(const jsonlib::Json& value) {
  return record::read_union<WriterOptions>(kWriter, value);
}

void write_debug(record::DebugWriter& w, const ReaderOptions& o) { record::write_union_debug(w, kReader, o); }
void write_debug(record::DebugWriter& w, const WriterOptions& o) { record::write_union_debug(w, kWriter, o); }

}  // namespace tbx::erlang
