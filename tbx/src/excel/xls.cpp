#include "excel/xls.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "encoding/decoder.hpp"
#include "excel/cells.hpp"
#include "excel/cfb.hpp"

namespace tbx::excel::workbook {
namespace {

using tbx::reader::Value;

// Record types of BIFF8.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBofGlobals = 0x0005;
constexpr std::uint16_t kBofWorksheet = 0x0010;
constexpr std::uint16_t kMaxCols = 256;

const std::string kOpen = "Cannot open the workbook: ";
const std::string kCells = "Xls error: ";

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

std::uint32_t le32(std::string_view s, std::size_t at) { return std::uint32_t{le16(s, at)} | std::uint32_t{le16(s, at + 2)} << 16; }

double f64(std::string_view s, std::size_t at) {
  return std::bit_cast<double>(std::uint64_t{le32(s, at)} | std::uint64_t{le32(s, at + 4)} << 32);
}

// An RK number: a 30-bit integer or the high 30 bits of a double, possibly divided by 100.
double rk(std::uint32_t v) {
  const double d = (v & 2) ? static_cast<double>(static_cast<std::int32_t>(v) >> 2)
                           : std::bit_cast<double>(std::uint64_t{v & 0xFFFFFFFCu} << 32);
  return (v & 1) ? d / 100 : d;
}

std::string hex(std::uint16_t type) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s.push_back(kDigits[(type >> shift) & 0xF]);
  return s;
}

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
};

// The records of a stream from an offset on; a header or body that runs past the stream is an
// error.
class Records {
 public:
  Records(std::string_view stream, std::size_t at) : s_(stream), at_(at) {}

  Result<bool> next(Record& r) {
    if (at_ >= s_.size()) return false;
    if (s_.size() - at_ < 4) return Error::custom("a record header runs past the end of the workbook stream");
    r.type = le16(s_, at_);
    const std::size_t len = le16(s_, at_ + 2);
    if (s_.size() - at_ - 4 < len) return Error::custom("record " + hex(r.type) + " runs past the end of the workbook stream");
    r.body = s_.substr(at_ + 4, len);
    at_ += 4 + len;
    return true;
  }

  // Appends the bodies of the CONTINUE records that directly follow.
  Result<void> continues(std::vector<std::string_view>& pieces) {
    Record r;
    while (s_.size() - at_ >= 4 && le16(s_, at_) == kContinue) {
      TBX_TRY_VOID(next(r));
      pieces.push_back(r.body);
    }
    return {};
  }

 private:
  std::string_view s_;
  std::size_t at_;
};

// Reads across a record and its CONTINUE records. Plain bytes run on from one piece to the next;
// the characters of a string do too, but each piece they continue in starts with a new flag byte
// that says whether they are 8-bit or 16-bit from there on.
class Pieces {
 public:
  explicit Pieces(std::vector<std::string_view> pieces) : p_(std::move(pieces)) {}

  bool at_end() {
    settle();
    return i_ >= p_.size();
  }

  bool u8(std::uint8_t& out) {
    if (at_end()) return false;
    out = static_cast<std::uint8_t>(p_[i_][at_++]);
    return true;
  }

  bool u16(std::uint16_t& out) {
    std::uint8_t lo, hi;
    if (!u8(lo) || !u8(hi)) return false;
    out = static_cast<std::uint16_t>(lo | hi << 8);
    return true;
  }

  bool u32(std::uint32_t& out) {
    std::uint16_t lo, hi;
    if (!u16(lo) || !u16(hi)) return false;
    out = std::uint32_t{lo} | std::uint32_t{hi} << 16;
    return true;
  }

  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (at_end()) return false;
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, p_[i_].size() - at_));
      at_ += k;
      n -= k;
    }
    return true;
  }

  // `count` characters as UTF-8 into `out` (replacing its contents); 8-bit characters are the
  // code points 0 to 255, 16-bit ones UTF-16LE, a lone surrogate becoming U+FFFD.
  bool chars(std::size_t count, bool wide, std::string& out) {
    out.clear();
    char16_t high = 0;
    auto unit = [&](char16_t u) {
      if (high != 0) {
        if (u >= 0xDC00 && u < 0xE000) {
          encoding::append_utf8(out, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (u - 0xDC00));
          high = 0;
          return;
        }
        encoding::append_utf8(out, 0xFFFD);
        high = 0;
      }
      if (u >= 0xD800 && u < 0xDC00) high = u;
      else if (u >= 0xDC00 && u < 0xE000) encoding::append_utf8(out, 0xFFFD);
      else if (u < 0x80) out.push_back(static_cast<char>(u));
      else encoding::append_utf8(out, u);
    };
    while (count > 0) {
      if (i_ < p_.size() && at_ >= p_[i_].size()) {
        // The characters continue in the next piece, behind its own flag byte.
        ++i_;
        at_ = 0;
        std::uint8_t flags;
        if (!u8(flags)) return false;
        wide = flags & 1;
      }
      if (i_ >= p_.size()) return false;
      const std::string_view s = p_[i_];
      if (wide) {
        const std::size_t n = std::min(count, (s.size() - at_) / 2);
        if (n == 0) return false;  // half a character left in the piece
        for (std::size_t k = 0; k < n; ++k, at_ += 2) unit(static_cast<char16_t>(le16(s, at_)));
        count -= n;
      } else {
        const std::size_t n = std::min(count, s.size() - at_);
        for (std::size_t k = 0; k < n; ++k) unit(static_cast<std::uint8_t>(s[at_++]));
        count -= n;
      }
    }
    if (high != 0) encoding::append_utf8(out, 0xFFFD);
    return true;
  }

 private:
  // Moves past exhausted pieces.
  void settle() {
    while (i_ < p_.size() && at_ >= p_[i_].size()) {
      ++i_;
      at_ = 0;
    }
  }

  std::vector<std::string_view> p_;
  std::size_t i_ = 0, at_ = 0;
};

// A string with a 16-bit count and a flag byte (XLUnicodeString), as in LABEL and STRING.
bool unicode_string(Pieces& p, std::string& out) {
  std::uint16_t count;
  std::uint8_t flags;
  return p.u16(count) && p.u8(flags) && p.chars(count, flags & 1, out);
}

Result<std::vector<Value>> read_sst(std::vector<std::string_view> pieces) {
  if (pieces.empty()) return std::vector<Value>();
  std::size_t bytes = 0;
  for (std::string_view s : pieces) bytes += s.size();
  Pieces p(std::move(pieces));
  std::uint32_t total, unique;
  if (!p.u32(total) || !p.u32(unique)) return Error::custom(kCells + "the shared string table is truncated");
  std::vector<Value> strings;
  // Every string takes at least three bytes, so a lying count cannot reserve more than that.
  strings.reserve(std::min<std::size_t>(unique, bytes / 3));
  std::string text;
  // Some writers count more strings than they store: the table ends where its bytes do.
  for (std::uint32_t i = 0; i < unique && !p.at_end(); ++i) {
    std::uint16_t count;
    std::uint8_t flags;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if (!p.u16(count) || !p.u8(flags) || ((flags & 8) && !p.u16(runs)) || ((flags & 4) && !p.u32(ext)) ||
        !p.chars(count, flags & 1, text) || !p.skip(std::uint64_t{runs} * 4) || !p.skip(ext)) {
      return Error::custom(kCells + "shared string " + std::to_string(i) + " runs past the end of the shared string table");
    }
    strings.push_back(Value::string(text));
  }
  return strings;
}

struct Sheet {
  std::string name;
  std::uint32_t offset;
};

struct Globals {
  std::vector<Sheet> sheets;  // worksheets only, in workbook order
  std::vector<std::string_view> sst;
};

Result<Globals> read_globals(std::string_view stream) {
  Records records(stream, 0);
  Record r;
  TBX_TRY(bool more, records.next(r));
  if (!more || r.type != kBof || r.body.size() < 4) return Error::custom(kOpen + "the Workbook stream does not start with a BOF record");
  // The BOF's version decides, not the stream's name: some writers store a BIFF8 workbook in a
  // stream named "Book", as Excel 5.0/95 did.
  const std::uint16_t version = le16(r.body, 0);
  if (version == kBiff5) return Error::custom(kOpen + "it is an Excel 5.0/95 workbook; only Excel 97-2003 (BIFF8) workbooks are read");
  if (version != kBiff8) {
    return Error::custom(kOpen + "it is not a BIFF8 (Excel 97-2003) workbook; older versions are not read");
  }
  if (le16(r.body, 2) != kBofGlobals) return Error::custom(kOpen + "the Workbook stream does not start with the workbook globals");
  Globals g;
  std::string name;
  for (;;) {
    auto next = records.next(r);
    if (!next) return Error::custom(kOpen + next.error().message());
    if (!*next) return Error::custom(kOpen + "the workbook globals end without an EOF record");
    if (r.type == kEof) break;
    if (r.type == kFilePass) return Error::custom(kOpen + "the workbook is encrypted (protected by a password)");
    if (r.type == kBoundSheet) {
      Pieces p({r.body});
      std::uint32_t offset;
      std::uint8_t state, type, count, flags;
      if (!p.u32(offset) || !p.u8(state) || !p.u8(type) || !p.u8(count) || !p.u8(flags) || !p.chars(count, flags & 1, name)) {
        return Error::custom(kOpen + "a BOUNDSHEET record is damaged");
      }
      // Type 0 is a worksheet; macro sheets, chart sheets and modules are left out.
      if (type == 0) g.sheets.push_back({name, offset});
    } else if (r.type == kSst) {
      g.sst = {r.body};
      auto c = records.continues(g.sst);
      if (!c) return Error::custom(kOpen + c.error().message());
    }
  }
  return g;
}

// The cell records of one worksheet, from its BOF to its EOF.
class SheetReader {
 public:
  explicit SheetReader(const std::vector<Value>& strings) { cells_.set_strings(strings); }

  Result<Grid> read(std::string_view stream, std::uint32_t offset) && {
    if (offset >= stream.size()) return Error::custom("the sheet starts past the end of the workbook stream");
    Records records(stream, offset);
    Record r;
    TBX_TRY(bool more, records.next(r));
    if (!more || r.type != kBof || r.body.size() < 4 || le16(r.body, 2) != kBofWorksheet) {
      return Error::custom("the sheet does not start with a worksheet BOF record");
    }
    // Charts embedded in the sheet are substreams of their own, BOF to EOF, inside it.
    std::size_t depth = 0;
    for (;;) {
      TBX_TRY(more, records.next(r));
      if (!more) return Error::custom("the sheet ends without an EOF record");
      if (r.type == kBof) {
        ++depth;
      } else if (r.type == kEof) {
        if (depth == 0) break;
        --depth;
      } else if (depth == 0) {
        TBX_TRY_VOID(cell(r, records));
      }
    }
    TBX_TRY_VOID(cells_.finish(""));
    return std::move(cells_);
  }

 private:
  Result<void> add(std::uint16_t row, std::size_t col, bool is_text, const Value& v) {
    if (col >= kMaxCols) return {};
    return add(row, col, cells_.make(is_text, v));
  }
  Result<void> add(std::uint16_t row, std::size_t col, Cell cell) {
    // A BIFF8 sheet has 256 columns; a cell past them is cut off, as past the edge in xlsx.
    if (col >= kMaxCols) return {};
    if (!cells_.add(row, static_cast<std::uint32_t>(col), cell)) return Grid::too_many();
    return {};
  }

  Result<void> cell(const Record& r, Records& records) {
    const std::string_view b = r.body;
    auto too_short = [&](std::size_t n) -> Result<void> {
      if (b.size() < n) return Error::custom("record " + hex(r.type) + " is too short");
      return {};
    };
    // A FORMULA with a text result is followed by a STRING record holding the text.
    const std::optional<std::pair<std::uint16_t, std::uint16_t>> pending = std::exchange(pending_text_, std::nullopt);
    switch (r.type) {
      case kNumber:
        TBX_TRY_VOID(too_short(14));
        return add(le16(b, 0), le16(b, 2), false, Value::float64(f64(b, 6)));
      case kRk:
        TBX_TRY_VOID(too_short(10));
        return add(le16(b, 0), le16(b, 2), false, Value::float64(rk(le32(b, 6))));
      case kMulRk: {
        // Row, first column, then (format, RK) pairs, then the last column.
        TBX_TRY_VOID(too_short(6));
        const std::uint16_t row = le16(b, 0);
        const std::size_t n = (b.size() - 6) / 6;
        for (std::size_t i = 0; i < n; ++i) {
          TBX_TRY_VOID(add(row, le16(b, 2) + i, false, Value::float64(rk(le32(b, 4 + 6 * i + 2)))));
        }
        return {};
      }
      case kLabelSst: {
        TBX_TRY_VOID(too_short(10));
        const std::uint32_t index = le32(b, 6);
        if (index >= cells_.string_count()) return Error::custom("shared string index " + std::to_string(index) + " is out of range");
        return add(le16(b, 0), le16(b, 2), Cell::shared(index));
      }
      case kLabel: {
        TBX_TRY_VOID(too_short(6));
        std::vector<std::string_view> pieces = {b.substr(6)};
        TBX_TRY_VOID(records.continues(pieces));
        Pieces p(std::move(pieces));
        if (!unicode_string(p, text_)) return Error::custom("a LABEL record's text runs past its end");
        return add(le16(b, 0), le16(b, 2), true, Value::string(text_));
      }
      case kBoolErr:
        TBX_TRY_VOID(too_short(8));
        // An error cell holds no value, as in the other formats.
        return add(le16(b, 0), le16(b, 2), false, b[7] ? Value::null() : Value::boolean(b[6] != 0));
      case kFormula:
        TBX_TRY_VOID(too_short(14));
        return formula(b);
      case kString: {
        std::vector<std::string_view> pieces = {b};
        TBX_TRY_VOID(records.continues(pieces));
        if (!pending) return {};
        Pieces p(std::move(pieces));
        if (!unicode_string(p, text_)) return Error::custom("a STRING record's text runs past its end");
        return add(pending->first, pending->second, true, Value::string(text_));
      }
      default:
        // Records between a FORMULA and its STRING (shared and array formulas) keep it waiting.
        if (r.type == 0x04BC || r.type == 0x0221 || r.type == 0x0236) pending_text_ = pending;
        return {};
    }
  }

  // The cached result of a formula: a number, or when the last two of its eight bytes are
  // 0xFFFF, a kind in its first byte (text, boolean, error, empty text).
  Result<void> formula(std::string_view b) {
    const std::uint16_t row = le16(b, 0), col = le16(b, 2);
    if (le16(b, 12) != 0xFFFF) return add(row, col, false, Value::float64(f64(b, 6)));
    switch (static_cast<std::uint8_t>(b[6])) {
      case 0: pending_text_ = {row, col}; return {};
      case 1: return add(row, col, false, Value::boolean(b[8] != 0));
      case 2: return add(row, col, false, Value::null());
      case 3: return add(row, col, true, Value::string(""));
      default: return {};
    }
  }

  Grid cells_;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_text_;
  std::string text_;
};

// A compound file failure under the opening prefix; a read of the file that failed (it became
// shorter, say) is passed on as it is.
Error pass_on(const Error& e) {
  if (e.kind() != tbx::error::ErrorKind::CustomError) return e;
  return Error::custom(kOpen + e.message());
}

// Plain BIFF2 to BIFF4 files are a bare record stream that starts with their BOF.
bool bare_old_biff(std::string_view head) {
  return head.size() >= 4 && head[0] == 0x09 && (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04);
}

}  // namespace

Result<SheetResult> read_xls(const Source& source, const std::string& sheet_name) {
  TBX_TRY(const std::string head, source.read(0, 4));
  if (bare_old_biff(head)) return Error::custom(kOpen + "it is an Excel 2.x to 4.0 workbook; only Excel 97-2003 (BIFF8) workbooks are read");
  auto file = cfb::CompoundFile::open(source);
  if (!file) return pass_on(file.error());
  auto stream = file->root_stream("Workbook");
  if (stream && !*stream) stream = file->root_stream("Book");
  if (!stream) return pass_on(stream.error());
  if (!*stream) return Error::custom(kOpen + "the compound file holds no Workbook stream");
  const std::string& s = **stream;
  TBX_TRY(Globals globals, read_globals(s));

  SheetResult result;
  result.names.reserve(globals.sheets.size());
  for (const Sheet& sheet : globals.sheets) result.names.push_back(sheet.name);
  const auto it = std::find_if(globals.sheets.begin(), globals.sheets.end(), [&](const Sheet& sh) { return sh.name == sheet_name; });
  if (it == globals.sheets.end()) return result;

  TBX_TRY(const std::vector<Value> strings, read_sst(std::move(globals.sst)));
  auto grid = SheetReader(strings).read(s, it->offset);
  if (!grid) return Error::custom(kCells + grid.error().message());
  result.grid = std::move(*grid);
  return result;
}

}  // namespace tbx::excel::workbook
