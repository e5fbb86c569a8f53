#include "excel/options.hpp"

namespace tbx::excel {

namespace reader {

namespace {

constexpr std::string_view kFormatNames[] = {"xls", "xlsx", "ods"};
constexpr std::string_view kFormatDebug[] = {"Xls", "Xlsx", "Ods"};
constexpr record::EnumDesc kFormat{kFormatNames, kFormatDebug};

constexpr record::FieldDesc kFields[] = {
    record::field<&Options::sheet_name, record::Text>("sheet_name"),
    record::field<&Options::format, record::Enum<Format>>("format"),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::EnumDesc& enum_desc(Format) { return kFormat; }
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace reader

namespace writer {

constexpr record::RecordDesc kOptions{"Options", "struct Options", {}};
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace writer

}  // namespace tbx::excel
