#include "json/options.hpp"

namespace tbx::json {

namespace reader {

namespace {

constexpr std::string_view kModeNames[] = {"Auto", "ndjson", "array"};
constexpr std::string_view kModeDebug[] = {"Auto", "NdJson", "Array"};
constexpr record::EnumDesc kMode{kModeNames, kModeDebug};

using record::Presence;
constexpr record::FieldDesc kFields[] = {
    record::field<&Options::mode, record::Enum<JsonMode>>("mode", Presence::Defaulted),
    record::field<&Options::flatten_objects, record::Boolean>("flatten_objects", Presence::Defaulted),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::EnumDesc& enum_desc(JsonMode) { return kMode; }
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace reader

namespace writer {

namespace {

constexpr std::string_view kModeNames[] = {"normal", "pretty", "ndjson"};
constexpr std::string_view kModeDebug[] = {"ArrayCompact", "ArrayPretty", "NdJson"};
constexpr record::EnumDesc kMode{kModeNames, kModeDebug};

constexpr record::FieldDesc kFields[] = {
    record::field<&Options::mode, record::Enum<Mode>>("mode"),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::EnumDesc& enum_desc(Mode) { return kMode; }
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace writer

}  // namespace tbx::json
