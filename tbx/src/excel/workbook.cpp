#include "excel/workbook.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "encoding/decoder.hpp"
#include "reader/parse.hpp"
#include "excel/cells.hpp"
#include "excel/xls.hpp"
#include "excel/xml.hpp"

namespace tbx::excel::workbook {
namespace {

using tbx::reader::Value;

constexpr std::string_view kOdsOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kOdsTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kOdsText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOdsMimetype = "application/vnd.oasis.opendocument.spreadsheet";
// The sheet size of both applications; an ods repeat count past it is cut off there.
constexpr std::uint64_t kMaxRows = 1'048'576;
constexpr std::uint64_t kMaxCols = 16'384;

// The value of the attribute with this local name (and namespace, unless `ns` is null).
const char* attr(const char** atts, std::string_view local, const std::string_view* ns = nullptr) {
  for (; *atts; atts += 2) {
    const Name n = split(atts[0]);
    if (n.local == local && (ns == nullptr || n.ns == *ns)) return atts[1];
  }
  return nullptr;
}

// ---- zip ----------------------------------------------------------------------------------

// The start of a text taken from the file, for an error message: a whole value may be gigabytes.
std::string text_start(std::string_view s) {
  constexpr std::size_t kMax = 40;
  if (s.size() <= kMax) return std::string(s);
  std::size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // not inside a letter
  return std::string(s.substr(0, n)) + "...";
}

// libzip reads the archive through this: the bytes come from the Source, and a read of it that
// fails is kept to be reported as it is rather than as libzip's "Read error".
struct ZipInput {
  const Source* source;
  std::uint64_t pos = 0;
  zip_error_t error;
  std::optional<Error> failure;
};

zip_int64_t zip_input(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* in = static_cast<ZipInput*>(state);
  const std::uint64_t size = in->source->size();
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      in->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t n = std::min<std::uint64_t>(len, size - std::min(in->pos, size));
      if (n != 0) {
        auto read = in->source->read(in->pos, static_cast<char*>(data), static_cast<std::size_t>(n));
        if (!read) {
          in->failure = std::move(read.error());
          zip_error_set(&in->error, ZIP_ER_READ, EIO);
          return -1;
        }
      }
      in->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) {
        zip_error_set(&in->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in->error, data, len);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(in->pos, size, data, len, &in->error);
      if (to < 0) return -1;
      in->pos = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(in->pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&in->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// An open archive; `input` outlives `zip`, which reads through it.
struct Zip {
  std::unique_ptr<ZipInput> input;
  std::unique_ptr<zip_t, ZipCloser> zip;

  // The failure of a read of the file, when that is what made libzip fail, or libzip's own.
  Error failure(const std::string& prefix, std::string_view libzip_text) const {
    if (input->failure) return *input->failure;
    return Error::custom(prefix + std::string(libzip_text));
  }
};

std::string zip_error_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  zip_error_fini(e);
  return s;
}

Result<Zip> open_zip(const Source& source) {
  Zip out;
  out.input = std::make_unique<ZipInput>();
  out.input->source = &source;
  zip_error_init(&out.input->error);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(zip_input, out.input.get(), &err);
  if (!src) return Error::custom("Invalid zip archive: " + zip_error_text(&err));
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    zip_source_free(src);
    const std::string text = zip_error_text(&err);
    return out.failure("Invalid zip archive: ", text);
  }
  zip_error_fini(&err);
  out.zip.reset(z);
  return out;
}

// The index of the member with this name, or -1. With `any_case` a name that differs only in
// ASCII case is taken when none matches exactly: package part names are compared without case.
zip_int64_t locate(zip_t* z, const std::string& name, bool any_case) {
  const zip_int64_t at = zip_name_locate(z, name.c_str(), 0);
  if (at >= 0 || !any_case) return at;
  return zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// How far a part may inflate. Sheet data compresses well, but not without end: past
// kMinPartBound a part may hold at most kMaxRatio times its compressed bytes, so a few
// megabytes of deflated repetition cannot keep the parser busy for minutes.
constexpr std::uint64_t kMinPartBound = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxRatio = 200;
constexpr std::uint64_t kMaxPartBytes = std::uint64_t{4} << 30;
// Relationships, the workbook part and the like are small; their contents are all kept.
constexpr std::uint64_t kMaxSmallPartBytes = std::uint64_t{64} << 20;
// How many elements a part may hold: past kMinPartElements, kMaxElementsPerByte for each of its
// compressed bytes. Within the inflation bound, a part of tiny empty elements could hold 50 a
// byte, each to be scanned; real parts hold about one element a compressed byte, and even
// repeated rich text, which packs up to the inflation bound, fewer than 16.
constexpr std::uint64_t kMinPartElements = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxElementsPerByte = 16;

enum class PartSize : std::uint8_t { Small, Data };

// Whether a part's first bytes leave it in UTF-8, the encoding our scanner reads: no UTF-16 byte
// order mark or NUL bytes of UTF-16, and an XML declaration that names no other encoding.
bool utf8_part(std::string_view head) {
  if (head.starts_with("\xFE\xFF") || head.starts_with("\xFF\xFE")) return false;
  if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0')) return false;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  if (!head.starts_with("<?xml")) return true;
  const std::string_view decl = head.substr(0, head.find("?>"));
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  const std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return true;
  const std::size_t q2 = decl.find(decl[q], q + 1);
  std::string value(decl.substr(q + 1, q2 == std::string_view::npos ? std::string_view::npos : q2 - q - 1));
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return value == "utf-8" || value == "utf8";
}

// OOXML parts are named without case and read by local names alone: their namespaces are not
// resolved, which spares the parser building a long name for every element. OpenDocument names
// its members exactly and its elements by namespace.
enum class Package : std::uint8_t { Ooxml, Odf };

// Streams the zip member `name` through `handler`. False when there is no such member; a zip or
// XML failure is a CustomError with `prefix` before its text.
Result<bool> parse_member(const Zip& zip, const std::string& name, XmlHandler& handler, const std::string& prefix,
                          PartSize kind = PartSize::Small, Package package = Package::Ooxml) {
  zip_t* z = zip.zip.get();
  const zip_int64_t index = locate(z, name, package == Package::Ooxml);
  if (index < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) return zip.failure(prefix + text_start(name) + ": ", zip_strerror(z));
  std::uint64_t bound = kMaxSmallPartBytes;
  const std::uint64_t compressed = std::min((st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0, kMaxPartBytes);
  if (kind == PartSize::Data) bound = std::min(kMaxPartBytes, std::max(kMinPartBound, compressed * kMaxRatio));
  const std::uint64_t element_bound = std::max(kMinPartElements, compressed * kMaxElementsPerByte);
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) return zip.failure(prefix + text_start(name) + ": ", zip_strerror(z));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(package == Package::Odf ? XML_ParserCreateNS(nullptr, kNsSep)
                                                                                  : XML_ParserCreate(nullptr));
  if (!parser) return Error::custom(prefix + "out of memory");
  XML_Parser p = parser.get();
  struct Ctx {
    XML_Parser p;
    XmlHandler* h;
    std::uint64_t elements = 0;
  } ctx{p, &handler};
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(
      p,
      [](void* ud, const XML_Char* n, const XML_Char** atts) {
        auto* c = static_cast<Ctx*>(ud);
        ++c->elements;
        c->h->start(split(n), atts);
        if (c->h->error) XML_StopParser(c->p, XML_FALSE);
      },
      [](void* ud, const XML_Char* n) {
        auto* c = static_cast<Ctx*>(ud);
        c->h->end(split(n));
        if (c->h->error) XML_StopParser(c->p, XML_FALSE);
      });
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* s, int len) {
    auto* c = static_cast<Ctx*>(ud);
    c->h->text(std::string_view(s, static_cast<std::size_t>(len)));
    if (c->h->error) XML_StopParser(c->p, XML_FALSE);
  });
  // Workbook parts have no business declaring entities; refusing them rules out entity bombs.
  XML_SetEntityDeclHandler(p, [](void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* c = static_cast<Ctx*>(ud);
    c->h->error = Error::custom("entity declarations are not allowed");
    XML_StopParser(c->p, XML_FALSE);
  });
  constexpr int kChunk = 1 << 16;
  std::uint64_t inflated = 0;
  XmlScanner scanner(handler);
  bool use_expat = package == Package::Odf;
  bool first = true;
  for (;;) {
    // Inflated straight into the parser's buffer: no copy between.
    void* buf = use_expat ? XML_GetBuffer(p, kChunk) : scanner.buffer(kChunk);
    if (!buf) return Error::custom(prefix + "out of memory");
    const zip_int64_t n = zip_fread(file.get(), buf, kChunk);
    if (n < 0) return zip.failure(prefix + text_start(name) + ": " + std::string(), zip_file_strerror(file.get()));
    inflated += static_cast<std::uint64_t>(n);
    if (inflated > bound) {
      return Error::custom(prefix + text_start(name) + ": the part inflates to more than " + std::to_string(bound) + " bytes");
    }
    const bool last = n == 0;
    if (std::exchange(first, false) && !use_expat && !utf8_part(std::string_view(static_cast<const char*>(buf), static_cast<std::size_t>(n)))) {
      // A part in another encoding goes to expat, which decodes it.
      use_expat = true;
      void* to = XML_GetBuffer(p, kChunk);
      if (!to) return Error::custom(prefix + "out of memory");
      std::memcpy(to, buf, static_cast<std::size_t>(n));
    }
    if (!use_expat) {
      if (!scanner.parse(static_cast<std::size_t>(n), last)) {
        if (handler.error) return Error::custom(prefix + text_start(name) + ": " + handler.error->message());
        return Error::custom(prefix + text_start(name) + ": " + scanner.error_text());
      }
    } else if (XML_ParseBuffer(p, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      if (handler.error) return Error::custom(prefix + text_start(name) + ": " + handler.error->message());
      return Error::custom(prefix + text_start(name) + ": " + XML_ErrorString(XML_GetErrorCode(p)) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(p)));
    }
    if ((use_expat ? ctx.elements : scanner.elements()) > element_bound) {
      return Error::custom(prefix + text_start(name) + ": the part holds more than " + std::to_string(element_bound) + " elements");
    }
    if (last) break;
  }
  if (handler.error) return Error::custom(prefix + text_start(name) + ": " + handler.error->message());
  return true;
}

// ---- cells --------------------------------------------------------------------------------

bool parse_uint(std::string_view s, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parse_double(std::string_view s, double& out) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// Keeps a cell, or fails the parse once the sheet's cell budget is spent.
bool add_cell(Grid& cells, XmlHandler& h, std::uint64_t row, std::uint64_t col, const Cell& cell) {
  if (cells.add(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col), cell)) return true;
  h.error = Grid::too_many();
  return false;
}

// ---- xlsx ---------------------------------------------------------------------------------

// Decodes the _xHHHH_ escapes OOXML uses for characters XML cannot hold.
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  auto hex4 = [&](std::size_t at, std::uint32_t& out) {
    if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return false;
    out = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = s[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp;
    if (!hex4(i, cp)) {
      out.push_back(s[i++]);
      continue;
    }
    i += 7;
    std::uint32_t low;
    if (cp >= 0xD800 && cp < 0xDC00 && hex4(i, low) && low >= 0xDC00 && low < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 7;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    encoding::append_utf8(out, cp);
  }
  return out;
}

// Appends to a cell's text, or fails the parse once it would pass kMaxCellText.
void append_text(std::string& text, std::string_view s, XmlHandler& h) {
  if (text.size() + s.size() > kMaxCellText) {
    if (!h.error) h.error = cell_text_too_long();
    return;
  }
  text.append(s);
}

// Rich text: the <t> texts of a string item, without its phonetic runs (<rPh>).
class RichText {
 public:
  void start(std::string_view local) {
    if (local == "rPh") ++phonetic_;
    if (local == "t" && phonetic_ == 0) in_t_ = true;
  }
  void end(std::string_view local) {
    if (local == "rPh" && phonetic_ > 0) --phonetic_;
    if (local == "t") in_t_ = false;
  }
  void text(std::string_view s, XmlHandler& h) {
    if (in_t_) append_text(buf_, s, h);
  }
  void clear() { buf_.clear(); }
  // The text with its escapes decoded; valid until the next change.
  std::string_view view() {
    if (buf_.find("_x") == std::string::npos) return buf_;
    decoded_ = unescape_ooxml(buf_);
    return decoded_;
  }

 private:
  std::string buf_, decoded_;
  int phonetic_ = 0;
  bool in_t_ = false;
};

class SharedStrings : public XmlHandler {
 public:
  void start(const Name& n, const char**) override {
    if (n.local == "si") {
      in_si_ = true;
      rich_.clear();
    } else if (in_si_) {
      rich_.start(n.local);
    }
  }
  void end(const Name& n) override {
    if (n.local == "si") {
      // The table is held whole while the sheet is read, so it has the sheet's cell budget.
      if (cells.string_count() >= kMaxGridCells) {
        error = Error::custom("the shared string table holds more than " + std::to_string(kMaxGridCells) + " strings");
        return;
      }
      cells.add_string(rich_.view());
      in_si_ = false;
    } else if (in_si_) {
      rich_.end(n.local);
    }
  }
  void text(std::string_view s) override { rich_.text(s, *this); }
  Grid cells;  // the table, in the grid that will hold the sheet's cells

 private:
  RichText rich_;
  bool in_si_ = false;
};

// Relationships of a part: Id -> (Type, Target).
class Rels : public XmlHandler {
 public:
  struct Rel {
    std::string id, type, target;
  };
  void start(const Name& n, const char** atts) override {
    if (n.local != "Relationship") return;
    const char* id = attr(atts, "Id");
    const char* type = attr(atts, "Type");
    const char* target = attr(atts, "Target");
    if (id && target) rels.push_back({id, type ? type : "", target});
  }
  void end(const Name&) override {}
  const Rel* by_id(std::string_view id) const {
    for (const Rel& r : rels)
      if (r.id == id) return &r;
    return nullptr;
  }
  const Rel* by_type_suffix(std::string_view suffix) const {
    for (const Rel& r : rels)
      if (r.type.ends_with(suffix)) return &r;
    return nullptr;
  }
  std::vector<Rel> rels;
};

class WorkbookSheets : public XmlHandler {
 public:
  void start(const Name& n, const char** atts) override {
    if (n.local != "sheet") return;
    const char* name = attr(atts, "name");
    const char* rid = nullptr;
    for (const char** a = atts; *a; a += 2) {
      const Name an = split(a[0]);
      if (an.local == "id" && !an.ns.empty()) rid = a[1];
    }
    names.emplace_back(name ? name : "");
    ids.emplace_back(rid ? rid : "");
  }
  void end(const Name&) override {}
  std::vector<std::string> names, ids;
};

// Resolves a relationship target against the folder of the part that holds it.
std::string resolve(const std::string& base_dir, const std::string& target) {
  std::string path = target.starts_with('/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string dir_of(const std::string& part) {
  const std::size_t at = part.rfind('/');
  return at == std::string::npos ? std::string() : part.substr(0, at + 1);
}

std::string rels_of(const std::string& part) {
  const std::size_t at = part.rfind('/');
  return at == std::string::npos ? "_rels/" + part + ".rels"
                                 : part.substr(0, at + 1) + "_rels/" + part.substr(at + 1) + ".rels";
}

// A cell reference such as "B12" as 0-based row and column.
bool parse_ref(const char* ref, std::uint64_t& row, std::uint64_t& col) {
  const char* p = ref;
  std::uint64_t c = 0;
  while (*p >= 'A' && *p <= 'Z' && c <= kMaxCols) c = c * 26 + static_cast<std::uint64_t>(*p++ - 'A' + 1);
  std::uint64_t r = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && r <= kMaxRows) r = r * 10 + static_cast<std::uint64_t>(*p++ - '0');
  if (digits == ref || p == digits || *p != '\0' || c == 0 || c > kMaxCols || r == 0 || r > kMaxRows) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

// The local name of an OOXML attribute: after its prefix (up to the first colon), if any. Most
// are a letter or two.
std::string_view local_name(const char* name) {
  const char* local = name;
  const char* p = name;
  for (; *p; ++p) {
    if (*p == ':' && local == name) local = p + 1;
  }
  return {local, static_cast<std::size_t>(p - local)};
}

class XlsxSheet : public XmlHandler {
 public:
  explicit XlsxSheet(Grid with_strings) : cells(std::move(with_strings)) {}

  void start(const Name& n, const char** atts) override {
    const std::string_view l = n.local;
    if (l == "row") {
      std::uint64_t r;
      const char* ra = nullptr;
      for (const char** a = atts; *a && !ra; a += 2) {
        if (local_name(a[0]) == "r") ra = a[1];
      }
      row_ = ra && parse_uint(ra, r) && r >= 1 ? r - 1 : next_row_;
      next_row_ = row_ + 1;
      next_col_ = 0;
    } else if (l == "c") {
      in_c_ = true;
      has_v_ = false;
      v_.clear();
      rich_.clear();
      const char* ra = nullptr;
      const char* t = nullptr;
      for (const char** a = atts; *a; a += 2) {
        const std::string_view an = local_name(a[0]);
        if (an == "r") ra = a[1];
        else if (an == "t") t = a[1];
      }
      if (ra) {
        if (!parse_ref(ra, row_, col_)) {
          error = Error::custom("invalid cell reference " + text_start(ra));
          return;
        }
        next_row_ = row_ + 1;
      } else {
        col_ = next_col_;
      }
      next_col_ = col_ + 1;
      type_ = cell_type(t);
    } else if (in_c_ && l == "v") {
      in_v_ = true;
      has_v_ = true;
    } else if (in_c_ && l == "is") {
      in_is_ = true;
      has_v_ = true;
    } else if (in_is_) {
      rich_.start(l);
    }
  }

  void end(const Name& n) override {
    const std::string_view l = n.local;
    if (l == "v") {
      in_v_ = false;
    } else if (l == "is") {
      in_is_ = false;
    } else if (in_is_) {
      rich_.end(l);
    } else if (l == "c" && in_c_) {
      in_c_ = false;
      finish_cell();
    }
  }

  void text(std::string_view s) override {
    if (in_v_) append_text(v_, s, *this);
    else if (in_is_) rich_.text(s, *this);
  }

  Grid cells;

 private:
  void finish_cell() {
    if (!has_v_ || col_ >= kMaxCols || row_ >= kMaxRows) return;
    if (type_ == Type::Shared) {
      // An empty value is an empty cell, as other readers take it.
      const std::string_view index = trim(v_);
      if (index.empty()) return;
      std::uint64_t i;
      if (!parse_uint(index, i) || i >= cells.string_count()) {
        error = Error::custom("shared string index " + text_start(v_) + " is out of range");
        return;
      }
      add_cell(cells, *this, row_, col_, Cell::shared(static_cast<std::uint32_t>(i)));
    } else if (type_ == Type::Inline) {
      add_cell(cells, *this, row_, col_, cells.text(rich_.view(), true));
    } else if (type_ == Type::Formula) {
      add_cell(cells, *this, row_, col_, cells.text(unescape_ooxml(v_), true));
    } else if (type_ == Type::Bool) {
      add_cell(cells, *this, row_, col_, Cell::boolean(trim(v_) == "1" || trim(v_) == "true"));
    } else if (type_ == Type::Error) {
      add_cell(cells, *this, row_, col_, Cell::null());
    } else if (type_ == Type::Date) {
      add_cell(cells, *this, row_, col_, cells.text(v_, false));
    } else {
      double d;
      jsonlib::FloatDecimal shortest;
      // Most numbers are short decimals, read exactly with their shortest form, which spares
      // the writers searching for it.
      if (tbx::reader::parse_short_float(v_, d, shortest)) {
        add_cell(cells, *this, row_, col_, Cell::number(d, shortest));
        return;
      }
      if (trim(v_).empty()) return;
      if (!parse_double(v_, d)) {
        error = Error::custom("invalid number " + text_start(v_));
        return;
      }
      add_cell(cells, *this, row_, col_, Cell::number(d));
    }
  }

  // The cell's t attribute; anything unknown is read as a number, as an absent one is.
  enum class Type : std::uint8_t { Number, Shared, Inline, Formula, Bool, Error, Date };
  static Type cell_type(const char* t) {
    if (!t) return Type::Number;
    if (t[0] != '\0' && t[1] == '\0') {
      switch (t[0]) {
        case 's': return Type::Shared;
        case 'b': return Type::Bool;
        case 'e': return Type::Error;
        case 'd': return Type::Date;
        default: return Type::Number;
      }
    }
    const std::string_view v(t);
    if (v == "inlineStr") return Type::Inline;
    if (v == "str") return Type::Formula;
    return Type::Number;
  }

  RichText rich_;
  std::string v_;
  Type type_ = Type::Number;
  std::uint64_t row_ = 0, col_ = 0, next_row_ = 0, next_col_ = 0;
  bool in_c_ = false, in_v_ = false, in_is_ = false, has_v_ = false;
};

Result<SheetResult> read_xlsx(const Source& source, const std::string& sheet_name) {
  TBX_TRY(const Zip zip, open_zip(source));
  const std::string open_prefix = "Cannot open the workbook: ";
  Rels root;
  TBX_TRY(const bool has_root, parse_member(zip, "_rels/.rels", root, open_prefix));
  std::string book = "xl/workbook.xml";
  if (has_root) {
    if (const Rels::Rel* r = root.by_type_suffix("/officeDocument")) book = resolve("", r->target);
  }
  WorkbookSheets sheets;
  TBX_TRY(const bool has_book, parse_member(zip, book, sheets, open_prefix));
  if (!has_book) return Error::custom("Cannot open the workbook: the archive has no workbook part " + text_start(book));
  Rels rels;
  TBX_TRY_VOID(parse_member(zip, rels_of(book), rels, open_prefix));

  SheetResult result;
  result.names = sheets.names;
  const auto it = std::find(sheets.names.begin(), sheets.names.end(), sheet_name);
  if (it == sheets.names.end()) return result;

  const std::string prefix = "Xlsx error: ";
  const Rels::Rel* sheet_rel = rels.by_id(sheets.ids[static_cast<std::size_t>(it - sheets.names.begin())]);
  if (!sheet_rel) return Error::custom(prefix + "the workbook names no part for the sheet " + sheet_name);
  SharedStrings strings;
  if (const Rels::Rel* s = rels.by_type_suffix("/sharedStrings")) {
    TBX_TRY_VOID(parse_member(zip, resolve(dir_of(book), s->target), strings, prefix, PartSize::Data));
  }
  XlsxSheet sheet(std::move(strings.cells));
  const std::string part = resolve(dir_of(book), sheet_rel->target);
  TBX_TRY(const bool has_sheet, parse_member(zip, part, sheet, prefix, PartSize::Data));
  if (!has_sheet) return Error::custom(prefix + "the archive has no sheet part " + text_start(part));
  TBX_TRY_VOID(sheet.cells.finish(prefix));
  result.grid = std::move(sheet.cells);
  return result;
}

// ---- ods ----------------------------------------------------------------------------------

// A repeat count: at least 1, at most `cap` (larger counts only matter past the sheet's edge).
std::uint64_t repeat(const char* s, std::uint64_t cap) {
  std::uint64_t n;
  if (!s || !parse_uint(s, n) || n == 0) return 1;
  return std::min(n, cap);
}

class OdsContent : public XmlHandler {
 public:
  explicit OdsContent(const std::string& wanted) : wanted_(wanted) {}

  void start(const Name& n, const char** atts) override {
    ++depth_;
    if (cell_depth_ != 0) {
      cell_child_start(n, atts);
      return;
    }
    if (n.ns == kOdsTable && n.local == "table") {
      if (table_depth_ == 0) {
        table_depth_ = depth_;
        const char* name = attr(atts, "name", &kOdsTable);
        names.emplace_back(name ? name : "");
        collecting_ = !found && names.back() == wanted_;
        if (collecting_) found = true;
        row_ = 0;
      }
      return;
    }
    if (!collecting_) return;
    if (n.ns == kOdsTable && n.local == "table-row") {
      row_repeat_ = repeat(attr(atts, "number-rows-repeated", &kOdsTable), kMaxRows);
      col_ = 0;
      row_cells_.clear();
    } else if (n.ns == kOdsTable && (n.local == "table-cell" || n.local == "covered-table-cell")) {
      cell_depth_ = depth_;
      col_repeat_ = repeat(attr(atts, "number-columns-repeated", &kOdsTable), kMaxCols);
      text_.clear();
      paragraphs_ = 0;
      start_cell(atts);
    }
  }

  void end(const Name& n) override {
    if (cell_depth_ != 0 && depth_ == cell_depth_) {
      cell_depth_ = 0;
      finish_cell();
    } else if (cell_depth_ != 0) {
      if (n.ns == kOdsOffice && n.local == "annotation" && annotation_ > 0) --annotation_;
      if (n.ns == kOdsText && n.local == "p" && paragraph_ > 0) --paragraph_;
    } else if (collecting_ && n.ns == kOdsTable && n.local == "table-row") {
      finish_row();
    } else if (depth_ == table_depth_) {
      table_depth_ = 0;
      collecting_ = false;
    }
    --depth_;
  }

  void text(std::string_view s) override {
    if (cell_depth_ != 0 && paragraph_ > 0 && annotation_ == 0 && kind_ == Kind::Text && !fixed_text_) append(s);
  }

  Grid cells;
  std::vector<std::string> names;
  bool found = false;

 private:
  enum class Kind { Empty, Text, Other };

  void start_cell(const char** atts) {
    static constexpr std::string_view kCalcext = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
    const char* type = attr(atts, "value-type", &kOdsOffice);
    const char* ext_type = attr(atts, "value-type", &kCalcext);
    kind_ = Kind::Other;
    fixed_text_ = false;
    const std::string_view t = type ? type : "";
    double d;
    if (ext_type && std::string_view(ext_type) == "error") {
      value_ = Value::null();
    } else if (t == "float" || t == "percentage" || t == "currency") {
      const char* v = attr(atts, "value", &kOdsOffice);
      value_ = v && parse_double(v, d) ? Value::float64(d) : Value::null();
    } else if (t == "boolean") {
      const char* v = attr(atts, "boolean-value", &kOdsOffice);
      value_ = Value::boolean(v && std::string_view(v) == "true");
    } else if (t == "date") {
      const char* v = attr(atts, "date-value", &kOdsOffice);
      value_ = Value::string(v ? v : "");
    } else if (t == "time") {
      const char* v = attr(atts, "time-value", &kOdsOffice);
      value_ = Value::string(v ? v : "");
    } else if (t == "string") {
      kind_ = Kind::Text;
      if (const char* v = attr(atts, "string-value", &kOdsOffice)) {
        text_ = v;
        fixed_text_ = true;
      }
    } else {
      kind_ = Kind::Empty;
    }
  }

  void cell_child_start(const Name& n, const char** atts) {
    if (n.ns == kOdsOffice && n.local == "annotation") ++annotation_;
    if (annotation_ > 0 || kind_ != Kind::Text || fixed_text_) return;
    if (n.ns == kOdsText && n.local == "p") {
      if (paragraph_ == 0 && paragraphs_++ > 0) append("\n");
      ++paragraph_;
    } else if (paragraph_ > 0 && n.ns == kOdsText) {
      if (n.local == "s") {
        append(std::string(repeat(attr(atts, "c", &kOdsText), 1024), ' '));
      } else if (n.local == "tab") {
        append("\t");
      } else if (n.local == "line-break") {
        append("\n");
      }
    }
  }

  // A cell's text is bounded so a few elements cannot expand into gigabytes.
  void append(std::string_view s) { append_text(text_, s, *this); }

  void finish_cell() {
    const std::uint64_t col = col_;
    col_ += col_repeat_;
    if (kind_ == Kind::Empty || col >= kMaxCols) return;
    const bool is_text = kind_ == Kind::Text;
    if (is_text) value_ = Value::string(text_);
    // Made once: a text repeated across columns and rows is held once.
    const Cell cell = cells.make(is_text, value_);
    for (std::uint64_t c = col; c < col + col_repeat_ && c < kMaxCols; ++c) row_cells_.push_back({c, cell});
  }

  void finish_row() {
    // Checked before anything is copied: a repeated row must not grow memory before it fails.
    const std::uint64_t rows = row_ < kMaxRows ? std::min(row_repeat_, kMaxRows - row_) : 0;
    if (rows != 0 && row_cells_.size() > (kMaxGridCells - cells.size()) / rows) {
      error = Grid::too_many();
      return;
    }
    for (std::uint64_t r = row_; r < row_ + row_repeat_ && r < kMaxRows && !row_cells_.empty(); ++r) {
      for (std::size_t i = 0; i < row_cells_.size(); ++i) {
        if (!add_cell(cells, *this, r, row_cells_[i].col, row_cells_[i].cell)) return;
      }
    }
    row_ += row_repeat_;
    row_cells_.clear();
  }

  struct Slot {
    std::uint64_t col;
    Cell cell;
  };
  const std::string& wanted_;
  std::uint64_t depth_ = 0, table_depth_ = 0, cell_depth_ = 0;
  bool collecting_ = false;
  std::uint64_t row_ = 0, row_repeat_ = 1, col_ = 0, col_repeat_ = 1;
  std::vector<Slot> row_cells_;
  Kind kind_ = Kind::Empty;
  Value value_;
  std::string text_;
  bool fixed_text_ = false;
  int annotation_ = 0, paragraph_ = 0, paragraphs_ = 0;
};

// The first `cap` bytes of a member (ODF names its members exactly, case and all).
Result<std::string> read_small_member(const Zip& zip, const char* name, std::size_t cap) {
  zip_t* z = zip.zip.get();
  const zip_int64_t index = locate(z, name, false);
  zip_file_t* f = index < 0 ? nullptr : zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) {
    if (zip.input->failure) return *zip.input->failure;
    return Error::custom(std::string("Not an OpenDocument spreadsheet: the archive has no ") + name + " entry");
  }
  std::string out(cap, '\0');
  const zip_int64_t n = zip_fread(f, out.data(), cap);
  zip_fclose(f);
  if (n < 0 && zip.input->failure) return *zip.input->failure;
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

Result<SheetResult> read_ods(const Source& source, const std::string& sheet_name) {
  TBX_TRY(const Zip zip, open_zip(source));
  TBX_TRY(const std::string mimetype, read_small_member(zip, "mimetype", kOdsMimetype.size() + 1));
  if (mimetype != kOdsMimetype) {
    return Error::custom("Not an OpenDocument spreadsheet: the mimetype is " + text_start(mimetype));
  }
  const std::string prefix = "Ods error: ";
  OdsContent content(sheet_name);
  TBX_TRY(const bool has_content, parse_member(zip, "content.xml", content, prefix, PartSize::Data, Package::Odf));
  if (!has_content) return Error::custom("Not an OpenDocument spreadsheet: the archive has no content.xml entry");
  SheetResult result;
  result.names = std::move(content.names);
  if (content.found) {
    TBX_TRY_VOID(content.cells.finish(prefix));
    result.grid = std::move(content.cells);
  }
  return result;
}

}  // namespace

Result<SheetResult> read_sheet(const Source& source, Kind kind, const std::string& sheet_name) {
  switch (kind) {
    case Kind::Xls: return read_xls(source, sheet_name);
    case Kind::Xlsx: return read_xlsx(source, sheet_name);
    case Kind::Ods: break;
  }
  return read_ods(source, sheet_name);
}

}  // namespace tbx::excel::workbook
