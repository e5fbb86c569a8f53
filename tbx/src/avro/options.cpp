#include "avro/options.hpp"

namespace tbx::avro {

namespace {

constexpr record::RecordDesc kReaderOptions{"Options", "struct Options", {}};

constexpr record::FieldDesc kWriterFields[] = {
    record::field<&writer::Options::only_schema, record::Boolean>("only_schema"),
};
constexpr record::RecordDesc kWriterOptions{"Options", "struct Options", kWriterFields};

}  // namespace

const record::RecordDesc& reader::record_desc(const Options*) { return kReaderOptions; }
const record::RecordDesc& writer::record_desc(const Options*) { return kWriterOptions; }

}  // namespace tbx::avro
