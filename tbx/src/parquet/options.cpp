#include "parquet/options.hpp"

namespace tbx::parquet {

namespace {
constexpr record::RecordDesc kOptions{"Options", "struct Options", {}};
}  // namespace

const record::RecordDesc& reader::record_desc(const Options*) { return kOptions; }
const record::RecordDesc& writer::record_desc(const Options*) { return kOptions; }

}  // namespace tbx::parquet
