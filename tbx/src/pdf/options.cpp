#include "pdf/options.hpp"

namespace tbx::pdf::writer {

namespace {

constexpr std::string_view kOrientations[] = {"Portrait", "Landscape"};
constexpr record::EnumDesc kOrientation{kOrientations, kOrientations};
constexpr std::string_view kPageSizes[] = {"A4", "Letter", "Legal"};
constexpr record::EnumDesc kPageSize{kPageSizes, kPageSizes};

constexpr record::FieldDesc kFields[] = {
    record::field<&Options::orientation, record::Enum<Orientation>>("orientation"),
    record::field<&Options::page_size, record::Enum<PageSize>>("page_size"),
    record::field<&Options::margin, record::F32>("margin"),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::EnumDesc& enum_desc(Orientation) { return kOrientation; }
const record::EnumDesc& enum_desc(PageSize) { return kPageSize; }
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

std::string_view name(Orientation o) { return kOrientations[static_cast<std::size_t>(o)]; }
std::string_view name(PageSize p) { return kPageSizes[static_cast<std::size_t>(p)]; }

}  // namespace tbx::pdf::writer
