#include "latex/options.hpp"

namespace tbx::latex::writer {

namespace {
using record::Presence;
constexpr record::FieldDesc kFields[] = {
    record::field<&Options::header, record::Boolean>("header"),
    record::field<&Options::caption, record::Optional<record::Text>>("caption", Presence::Optional),
    record::field<&Options::label, record::Optional<record::Text>>("label", Presence::Optional),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};
}  // namespace

const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace tbx::latex::writer
