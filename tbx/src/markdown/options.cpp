#include "markdown/options.hpp"

namespace tbx::markdown::writer {

namespace {
constexpr record::FieldDesc kFields[] = {
    record::field<&Options::header, record::Boolean>("header"),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};
}  // namespace

const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace tbx::markdown::writer
