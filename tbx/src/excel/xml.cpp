#include "excel/xml.hpp"

#include <algorithm>
#include <cstring>

#include "encoding/decoder.hpp"

namespace tbx::excel::workbook {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the code point is a character XML allows.
bool xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the bytes are UTF-8 of characters XML allows. Eight ASCII bytes at a time where it can.
bool valid_chars(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // No high bit and no byte below 0x20 (a control other than tab, line feed or return):
      // adding 0x60 to a byte below 0x80 sets its high bit exactly when it is 0x20 or more.
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      if ((w & kHigh) == 0 && ((w + 0x6060606060606060ull) & kHigh) == kHigh) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return false;
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || !xml_char(cp)) return false;
    i += len;
  }
  return true;
}

// What a byte of a text or an attribute value asks for: nothing, decoding (a reference, or a
// line end or blank that XML reads as another), a check as UTF-8, or a refusal.
enum : std::uint8_t { kPlain = 0, kDecode = 1, kUtf8 = 2, kBad = 4 };
struct ByteClasses {
  std::uint8_t text[256];
  std::uint8_t value[256];
  std::uint8_t name[256];
  bool plain_name[256];  // the bytes of the names that quick_markup takes
};
constexpr ByteClasses kClasses = [] {
  ByteClasses t{};
  for (int c = 0; c < 0x20; ++c) t.text[c] = t.value[c] = t.name[c] = kBad;
  for (int c = 0x80; c < 0x100; ++c) t.text[c] = t.value[c] = t.name[c] = kUtf8;
  t.text['\t'] = t.text['\n'] = kPlain;
  t.text['&'] = t.text['\r'] = kDecode;
  t.value['&'] = t.value['\r'] = t.value['\n'] = t.value['\t'] = kDecode;
  t.value['<'] = kBad;
  for (char c : {'<', '&', '"', '\'', '='}) t.name[static_cast<unsigned char>(c)] = kBad;
  for (int c = 0; c < 0x80; ++c) {
    t.plain_name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '-' || c == '.';
  }
  return t;
}();

// The classes of the bytes, or-ed together; eight plain ASCII bytes at a time where it can.
// `table` marks '&' (and for values '<') specially; both are checked in the words too.
inline std::uint8_t classify(const std::uint8_t* table, const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::uint8_t acc = 0;
  std::size_t i = 0;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // No high bit, no byte below 0x20 (see valid_chars), and no '&' or '<' (a zero byte of w ^ c).
    const std::uint64_t amp = w ^ (kOnes * '&'), lt = w ^ (kOnes * '<');
    const std::uint64_t special = ((amp - kOnes) & ~amp) | ((lt - kOnes) & ~lt);
    if ((w & kHigh) != 0 || ((w + 0x6060606060606060ull) & kHigh) != kHigh || (special & kHigh) != 0) break;
  }
  for (; i < n; ++i) acc |= table[p[i]];
  return acc;
}

// Decodes an entity or character reference starting at s[0] == '&'; `used` is its length.
bool reference(std::string_view s, std::string& out, std::size_t& used) {
  const std::size_t semi = s.substr(0, 64).find(';');
  if (semi == std::string_view::npos) return false;
  const std::string_view body = s.substr(1, semi - 1);
  used = semi + 1;
  if (body == "lt") out.push_back('<');
  else if (body == "gt") out.push_back('>');
  else if (body == "amp") out.push_back('&');
  else if (body == "quot") out.push_back('"');
  else if (body == "apos") out.push_back('\'');
  else if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t cp = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (cp > 0x10FFFF) return false;
    }
    if (!xml_char(cp)) return false;
    encoding::append_utf8(out, cp);
  } else {
    return false;
  }
  return true;
}

// The text with references decoded and line ends as XML reads them (CR LF and a lone CR as LF);
// in an attribute value tabs and line ends are blanks too.
bool decode(std::string_view s, bool attribute, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '&') {
      std::size_t used;
      if (!reference(s.substr(i), out, used)) return false;
      i += used;
    } else if (c == '\r') {
      out.push_back(attribute ? ' ' : '\n');
      i += i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    } else if (attribute && (c == '\n' || c == '\t')) {
      out.push_back(' ');
      ++i;
    } else {
      const std::size_t next = std::min(s.find_first_of(attribute ? "&\r\n\t" : "&\r", i), s.size());
      out.append(s.substr(i, next - i));
      i = next;
    }
  }
  return true;
}

// The line feeds among the bytes: few in workbook parts, so found by memchr.
std::uint64_t line_ends(const char* s, std::size_t n) {
  std::uint64_t count = 0;
  for (const char* end = s + n; (s = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)))) != nullptr; ++s) {
    ++count;
  }
  return count;
}

}  // namespace

char* XmlScanner::buffer(std::size_t n) {
  if (buf_.size() - end_ < n) {
    if (pos_ > 0) {
      lines_ += line_ends(buf_.data(), pos_);
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() - end_ < n) buf_.resize(std::max(end_ + n, 2 * buf_.size()));
  }
  return buf_.data() + end_;
}

bool XmlScanner::fail(std::string what, std::size_t at) {
  const auto line = lines_ + line_ends(buf_.data(), std::min(at, end_));
  error_ = std::move(what) + " at line " + std::to_string(line);
  return false;
}

bool XmlScanner::text_run(std::size_t begin, std::size_t end) {
  const std::string_view s(buf_.data() + begin, end - begin);
  if (starts_.empty()) {
    // Outside the root element only blanks may stand, and they are no text of the document.
    if (!std::all_of(s.begin(), s.end(), is_space)) return fail(root_seen_ ? "junk after document element" : "syntax error", begin);
    return true;
  }
  const std::uint8_t cls = classify(kClasses.text, s.data(), s.size());
  if ((cls & kBad) || ((cls & kUtf8) && !valid_chars(s.data(), s.size()))) return fail("not well-formed (invalid token)", begin);
  if (!(cls & kDecode)) {
    h_.text(s);
  } else {
    scratch_.clear();
    if (!decode(s, false, scratch_)) return fail("undefined entity or invalid character reference", begin);
    h_.text(scratch_);
  }
  return !h_.error;
}

namespace {

// A name of the scanner's as prefix and local name: split at its first colon. Inlined, so that
// the name goes to the handler without a copy through memory.
[[gnu::always_inline]] inline Name split_name(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ':') return {s.substr(0, i), s.substr(i + 1)};
  }
  return {{}, s};
}

}  // namespace

XmlScanner::Step XmlScanner::tag(std::size_t at, std::size_t gt) {
  // Attribute names and values are handed out in place where they need no decoding: the byte
  // after each (its '=', its closing quote) becomes their NUL. The tag is not read again.
  char* b = buf_.data();
  std::size_t i = at + 1;
  std::size_t stop = gt;
  const bool empty = gt > at + 1 && b[gt - 1] == '/';
  if (empty) --stop;
  auto invalid = [&]() {
    fail("not well-formed (invalid token)", at);
    return Step::Failed;
  };
  const std::size_t name_begin = i;
  std::uint8_t cls = 0;
  for (; i < stop && !is_space(b[i]); ++i) cls |= kClasses.name[static_cast<unsigned char>(b[i])];
  const std::string_view name(b + name_begin, i - name_begin);
  if (name.empty() || (cls & kBad) || ((cls & kUtf8) && !valid_chars(name.data(), name.size()))) return invalid();
  scratch_.clear();
  atts_.clear();
  att_offsets_.clear();
  // An entry of att_offsets_ is an offset into buf_, or with kInScratch one into scratch_.
  constexpr std::size_t kInScratch = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  while (true) {
    while (i < stop && is_space(b[i])) ++i;
    if (i >= stop) break;
    const std::size_t an = i;
    std::uint8_t att_cls = 0;
    for (; i < stop && b[i] != '=' && !is_space(b[i]); ++i) att_cls |= kClasses.value[static_cast<unsigned char>(b[i])];
    const std::string_view att(b + an, i - an);
    const std::size_t att_end = i;
    while (i < stop && is_space(b[i])) ++i;
    if (att.empty() || i >= stop || b[i] != '=' || (att_cls & (kBad | kDecode)) ||
        ((att_cls & kUtf8) && !valid_chars(att.data(), att.size()))) {
      return invalid();
    }
    ++i;
    while (i < stop && is_space(b[i])) ++i;
    if (i >= stop || (b[i] != '"' && b[i] != '\'')) return invalid();
    const char quote = b[i++];
    char* close = b + i;
    while (close < b + stop && *close != quote) ++close;  // values are short: no call
    if (close == b + stop) return invalid();
    const std::string_view value(b + i, static_cast<std::size_t>(close - (b + i)));
    i = static_cast<std::size_t>(close - b) + 1;
    if (i < stop && !is_space(b[i])) return invalid();
    const std::uint8_t value_cls = classify(kClasses.value, value.data(), value.size());
    if ((value_cls & kBad) || ((value_cls & kUtf8) && !valid_chars(value.data(), value.size()))) return invalid();
    if (b[att_end] == '=') {
      b[att_end] = '\0';
      att_offsets_.push_back(an);
    } else {
      att_offsets_.push_back(scratch_.size() | kInScratch);
      scratch_.append(att);
      scratch_.push_back('\0');
    }
    if (!(value_cls & kDecode)) {
      *close = '\0';
      att_offsets_.push_back(static_cast<std::size_t>(value.data() - b));
    } else {
      att_offsets_.push_back(scratch_.size() | kInScratch);
      if (!decode(value, true, scratch_)) {
        fail("undefined entity or invalid character reference", at);
        return Step::Failed;
      }
      scratch_.push_back('\0');
    }
  }
  for (std::size_t off : att_offsets_) atts_.push_back(off & kInScratch ? scratch_.data() + (off & ~kInScratch) : b + off);
  atts_.push_back(nullptr);
  if (starts_.empty() && root_seen_) {
    fail("junk after document element", at);
    return Step::Failed;
  }
  root_seen_ = true;
  ++elements_;
  starts_.push_back(stack_.size());
  stack_.append(name);
  const Name split = split_name(name);
  h_.start(split, atts_.data());
  if (h_.error) return Step::Failed;
  if (empty) {
    stack_.resize(starts_.back());
    starts_.pop_back();
    h_.end(split);
    if (h_.error) return Step::Failed;
  }
  return Step::Done;
}

XmlScanner::Step XmlScanner::markup(std::size_t at, bool last, std::size_t& next) {
  const std::string_view rest(buf_.data() + at, end_ - at);
  auto more = [&]() {
    if (last) {
      fail("unclosed token", at);
      return Step::Failed;
    }
    if (rest.size() > kMaxMarkup) {
      fail("markup longer than " + std::to_string(kMaxMarkup) + " bytes", at);
      return Step::Failed;
    }
    return Step::More;
  };
  auto skip_to = [&](std::string_view close, std::size_t from) {
    const std::size_t found = rest.find(close, std::max(from, resume_ > close.size() ? resume_ - close.size() : 0));
    if (found == std::string_view::npos) {
      resume_ = rest.size();
      return std::string_view::npos;
    }
    resume_ = 0;
    return found;
  };
  if (rest.size() < 2) return more();
  const char kind = rest[1];
  if (kind == '/') {
    // Most end tags name the open element and end at once: checked in place.
    if (!starts_.empty()) {
      const std::string_view open = std::string_view(stack_).substr(starts_.back());
      if (rest.size() > open.size() + 2 && rest[open.size() + 2] == '>' && std::memcmp(rest.data() + 2, open.data(), open.size()) == 0) {
        stack_.resize(starts_.back());
        starts_.pop_back();
        h_.end(split_name(rest.substr(2, open.size())));
        if (h_.error) return Step::Failed;
        next = at + open.size() + 3;
        return Step::Done;
      }
    }
    const std::size_t gt = skip_to(">", 2);
    if (gt == std::string_view::npos) return more();
    std::string_view name = rest.substr(2, gt - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (starts_.empty() || std::string_view(stack_).substr(starts_.back()) != name) {
      fail("mismatched tag", at);
      return Step::Failed;
    }
    stack_.resize(starts_.back());
    starts_.pop_back();
    h_.end(split_name(name));
    if (h_.error) return Step::Failed;
    next = at + gt + 1;
    return Step::Done;
  }
  if (kind == '?') {
    const std::size_t close = skip_to("?>", 2);
    if (close == std::string_view::npos) return more();
    next = at + close + 2;
    return Step::Done;
  }
  if (kind == '!') {
    if (rest.size() < 9 && !last && (std::string_view("<![CDATA[").starts_with(rest) || std::string_view("<!--").starts_with(rest))) {
      return more();
    }
    if (rest.starts_with("<!--")) {
      const std::size_t close = skip_to("-->", 4);
      if (close == std::string_view::npos) return more();
      next = at + close + 3;
      return Step::Done;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = skip_to("]]>", 9);
      if (close == std::string_view::npos) return more();
      const std::string_view body = rest.substr(9, close - 9);
      if (starts_.empty() || !valid_chars(body.data(), body.size())) {
        fail("not well-formed (invalid token)", at);
        return Step::Failed;
      }
      if (body.find('\r') == std::string_view::npos) {
        h_.text(body);
      } else {
        scratch_.clear();
        for (std::size_t i = 0; i < body.size(); ++i) {
          if (body[i] != '\r') scratch_.push_back(body[i]);
          else if (i + 1 >= body.size() || body[i + 1] != '\n') scratch_.push_back('\n');
        }
        h_.text(scratch_);
      }
      if (h_.error) return Step::Failed;
      next = at + close + 3;
      return Step::Done;
    }
    // Document type declarations could declare entities; workbook parts have no use for them.
    fail("document type declarations are not allowed", at);
    return Step::Failed;
  }
  // A start tag ends at the first '>' outside quoted attribute values.
  std::size_t i = std::max<std::size_t>(1, resume_);
  char quote = quote_;
  while (i < rest.size()) {
    if (quote != 0) {
      const void* q = std::memchr(rest.data() + i, quote, rest.size() - i);
      if (!q) {
        i = rest.size();
        break;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(q) - rest.data()) + 1;
      quote = 0;
      continue;
    }
    const char c = rest[i];
    if (c == '>') break;
    if (c == '"' || c == '\'') quote = c;
    else if (c == '<') {
      fail("not well-formed (invalid token)", at);
      return Step::Failed;
    }
    ++i;
  }
  if (i >= rest.size()) {
    resume_ = i;
    quote_ = quote;
    return more();
  }
  resume_ = 0;
  quote_ = 0;
  const Step s = tag(at, at + i);
  next = at + i + 1;
  return s;
}

// Most markup in a sheet is a start tag of a plain ASCII name with a few attributes written
// name="value" one blank apart, values that need no decoding, or the end tag of the open
// element. These are read here in one pass; for anything else, or markup not whole in the
// buffer yet, Other sends the caller to markup(), which reads everything else.
XmlScanner::Step XmlScanner::quick_markup(std::size_t at, std::size_t& next) {
  char* b = buf_.data();
  char* const end = b + end_;
  char* p = b + at + 1;
  if (p >= end) return Step::Other;
  if (*p == '/') {
    if (starts_.empty()) return Step::Other;
    const std::size_t open = starts_.back();
    const std::size_t size = stack_.size() - open;
    if (static_cast<std::size_t>(end - p) < size + 2 || p[size + 1] != '>') return Step::Other;
    for (std::size_t k = 0; k < size; ++k) {
      if (p[k + 1] != stack_[open + k]) return Step::Other;
    }
    stack_.resize(open);
    starts_.pop_back();
    h_.end(split_name(std::string_view(p + 1, size)));
    next = at + size + 3;
    return h_.error ? Step::Failed : Step::Done;
  }
  const auto plain = [](char c) { return kClasses.plain_name[static_cast<unsigned char>(c)]; };
  const char* name = p;
  while (p < end && plain(*p)) ++p;
  if (p == name || p >= end) return Step::Other;
  const std::string_view tag_name(name, static_cast<std::size_t>(p - name));
  // The NULs that end the attributes' names and values are written once the whole tag is read.
  constexpr std::size_t kMaxQuick = 8;
  char* nuls[2 * kMaxQuick];
  std::size_t count = 0;
  atts_.clear();
  while (*p == ' ') {
    const char* att = ++p;
    while (p < end && plain(*p)) ++p;
    if (p == att || end - p < 3 || *p != '=' || (p[1] != '"' && p[1] != '\'') || count == kMaxQuick) return Step::Other;
    nuls[2 * count] = p;
    const char quote = p[1];
    p += 2;
    const char* value = p;
    std::uint8_t cls = 0;
    while (p < end && *p != quote) cls |= kClasses.value[static_cast<unsigned char>(*p++)];
    if (p >= end || cls != 0) return Step::Other;
    nuls[2 * count + 1] = p;
    atts_.push_back(att);
    atts_.push_back(value);
    ++count;
    if (++p >= end) return Step::Other;
  }
  bool empty = false;
  if (*p == '/') {
    if (end - p < 2 || p[1] != '>') return Step::Other;
    empty = true;
    ++p;
  }
  if (*p != '>' || (starts_.empty() && root_seen_)) return Step::Other;
  for (std::size_t k = 0; k < 2 * count; ++k) *nuls[k] = '\0';
  atts_.push_back(nullptr);
  next = static_cast<std::size_t>(p - b) + 1;
  root_seen_ = true;
  ++elements_;
  const Name split = split_name(tag_name);
  if (empty) {
    h_.start(split, atts_.data());
    if (!h_.error) h_.end(split);
    return h_.error ? Step::Failed : Step::Done;
  }
  // An element of one short plain text, such as <v>12</v>: read whole, its name never stacked.
  const char* text = p + 1;
  const char* q = text;
  const char* const limit = text + std::min<std::size_t>(static_cast<std::size_t>(end - text), kQuickText);
  std::uint8_t cls = 0;
  while (q < limit && *q != '<') cls |= kClasses.text[static_cast<unsigned char>(*q++)];
  const std::size_t size = tag_name.size();
  bool whole = q < limit && cls == 0 && static_cast<std::size_t>(end - q) >= size + 3 && q[1] == '/' && q[size + 2] == '>';
  for (std::size_t k = 0; whole && k < size; ++k) whole = q[k + 2] == tag_name[k];  // a name or two long: no call
  if (whole) {
    h_.start(split, atts_.data());
    if (!h_.error && q != text) h_.text(std::string_view(text, static_cast<std::size_t>(q - text)));
    if (!h_.error) h_.end(split);
    next = static_cast<std::size_t>(q - b) + size + 3;
  } else {
    starts_.push_back(stack_.size());
    stack_.append(tag_name);
    h_.start(split, atts_.data());
  }
  return h_.error ? Step::Failed : Step::Done;
}

bool XmlScanner::parse(std::size_t n, bool last) {
  end_ += n;
  if (!started_) {
    if (end_ - pos_ < 3 && !last) return true;
    if (std::string_view(buf_.data() + pos_, end_ - pos_).starts_with("\xEF\xBB\xBF")) pos_ += 3;
    started_ = true;
  }
  while (pos_ < end_) {
    const char* b = buf_.data();
    if (b[pos_] != '<') {
      // Most texts of a sheet are a few bytes: looked at before memchr is called.
      const void* lt = nullptr;
      const std::size_t near = std::min<std::size_t>(end_ - pos_, 16);
      for (std::size_t k = 1; k < near && !lt; ++k) {
        if (b[pos_ + k] == '<') lt = b + pos_ + k;
      }
      if (!lt && near < end_ - pos_) lt = std::memchr(b + pos_ + near, '<', end_ - pos_ - near);
      std::size_t stop = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - b) : end_;
      if (!lt && !last) {
        // Text that may go on in the next bytes: handed out up to a place where no line end,
        // reference or letter is cut.
        if (stop > pos_ && b[stop - 1] == '\r') --stop;
        for (std::size_t k = 1; k <= 3 && stop >= pos_ + k; ++k) {
          const auto c = static_cast<unsigned char>(b[stop - k]);
          if ((c & 0xC0) == 0x80) continue;
          if (c >= 0xC0) stop -= k;
          break;
        }
        const std::size_t from = stop > pos_ + 64 ? stop - 64 : pos_;
        const std::string_view tail(b + from, stop - from);
        const std::size_t amp = tail.rfind('&');
        if (amp != std::string_view::npos && tail.find(';', amp) == std::string_view::npos) stop = from + amp;
        if (stop == pos_) {
          if (end_ - pos_ > 128) return fail("not well-formed (invalid token)", pos_);
          break;
        }
      }
      if (!text_run(pos_, stop)) return false;
      pos_ = stop;
      continue;
    }
    std::size_t next = 0;
    // Markup whose end a search has not found yet goes on where that search stopped.
    Step s = resume_ == 0 ? quick_markup(pos_, next) : Step::Other;
    if (s == Step::Other) s = markup(pos_, last, next);
    if (s == Step::Failed) return false;
    if (s == Step::More) break;
    resume_ = 0;  // the search for the end of this markup is over, however it ended
    quote_ = 0;
    pos_ = next;
  }
  if (last) {
    if (!starts_.empty()) return fail("unclosed token", end_);
    if (!root_seen_) return fail("no element found", end_);
  }
  return true;
}

}  // namespace tbx::excel::workbook
