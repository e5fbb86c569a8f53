#include "csv/options.hpp"

#include "reader/schema_json.hpp"
#include "u8_or_char/u8_or_char.hpp"

namespace tbx::csv {

namespace reader {

namespace {

constexpr std::string_view kNumberFormats[] = {"US", "European"};
constexpr record::EnumDesc kNumberFormat{kNumberFormats, kNumberFormats};

// A WHATWG label; "replacement" is no encoding to read text in.
struct EncodingKind {
  using type = Encoding;
  static Result<type> read(const jsonlib::Json& value) {
    TBX_TRY(std::string label, record::Text::read(value));
    auto e = tbx::encoding::for_label(label);
    if (!e || *e == tbx::encoding::Encoding::Replacement) return record::fail(label + " is not a valid encoding");
    return Encoding{*e};
  }
  static void debug(record::DebugWriter& w, const type& e) {
    w.open_tuple("Encoding");
    w.entry();
    w.raw("Encoding { ");
    w.raw(tbx::encoding::name(e.value));
    w.raw(" }");
    w.close();
  }
};

using record::Presence;

constexpr record::FieldDesc kFields[] = {
    record::field<&Options::delimiter, u8_or_char::U8OrCharVisitor>("delimiter", Presence::Defaulted),
    record::field<&Options::number_format, record::Enum<NumberFormat>>("number_format", Presence::Defaulted),
    record::field<&Options::has_headers, record::Boolean>("has_headers", Presence::Defaulted),
    record::field<&Options::encoding, record::Optional<EncodingKind>>("encoding", Presence::Defaulted),
    record::field<&Options::schema, record::Optional<tbx::reader::FieldListKind>>("schema", Presence::Defaulted),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::EnumDesc& enum_desc(NumberFormat) { return kNumberFormat; }
const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace reader

namespace writer {

namespace {

constexpr record::FieldDesc kFields[] = {
    record::field<&Options::delimiter, u8_or_char::U8OrCharVisitor>("delimiter"),
};
constexpr record::RecordDesc kOptions{"Options", "struct Options", kFields};

}  // namespace

const record::RecordDesc& record_desc(const Options*) { return kOptions; }

}  // namespace writer

}  // namespace tbx::csv
