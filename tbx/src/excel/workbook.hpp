// Our own sheet readers over a workbook's bytes (see Source): xlsx and ods are zip archives (libzip) whose XML
// parts are streamed through our scanner (xml.hpp), or expat for ods and parts in other encodings; xls is a
// BIFF8 stream in an OLE compound file (xls.hpp). Only the cells of the chosen sheet are kept (cells.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "excel/cells.hpp"
#include "excel/source.hpp"
#include "reader/value.hpp"

namespace tbx::excel::workbook {

// The outcome of reading one named sheet.
struct SheetResult {
  std::optional<Grid> grid;          // empty when no sheet has the name
  std::vector<std::string> names;    // every sheet name, in workbook order
};

enum class Kind : std::uint8_t { Xls, Xlsx, Ods };

// Opening failures are CustomErrors with the reader's own text; failures while reading the
// sheet's cells are CustomErrors beginning with "Xls error: ", "Xlsx error: " or "Ods error: ".
// A read of the file that fails (it became shorter while it was read, say) is passed on as the
// reading error it is.
Result<SheetResult> read_sheet(const Source& source, Kind kind, const std::string& sheet_name);

}  // namespace tbx::excel::workbook
