// Arbitrary bytes as an xlsx, xls or ods workbook (the first byte picks the format and the
// sheet): opening and every record must end in a value or in a CustomError, never in a crash or
// a hang. The seeds are workbooks npm xlsx wrote and small xls files built by hand, behind their
// selector byte (0 xlsx, 1 ods, 4 xls; sheet "Data").
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "excel/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using tbx::excel::reader::Format;
  const Format format = (data[0] & 1) ? Format::Ods : (data[0] & 4) ? Format::Xls : Format::Xlsx;
  const char* sheet = (data[0] & 2) ? "Sheet1" : "Data";
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto reader = tbx::excel::reader::Reader::open(bytes, tbx::excel::reader::Options{sheet, format});
  if (!reader) {
    if (reader.error().kind() != tbx::error::ErrorKind::CustomError || reader.error().message().empty()) __builtin_trap();
    return 0;
  }
  // A few lying bytes can make a legal dense sheet of 65,536 x 256 cells, which takes seconds to
  // walk under the sanitizers: the records past the first few thousand add nothing to the search,
  // and the schema (one more walk) is only asked of sheets that end before them.
  constexpr int kMaxRecords = 4096;
  tbx::reader::Value v;
  int records = 0;
  for (; records < kMaxRecords; ++records) {
    auto more = (*reader)->next(v);
    if (!more) __builtin_trap();  // next never fails
    if (!*more) break;
  }
  if (records < kMaxRecords) (void)(*reader)->infer_schema();
  return 0;
}
