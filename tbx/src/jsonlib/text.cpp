#include "jsonlib/text.hpp"

#include <cstring>
#include <unordered_map>

#include "io/buffered_output.hpp"
#include "jsonlib/emit.hpp"
#include "jsonlib/scan.hpp"

namespace tbx::jsonlib {

std::string_view scan_message(ScanErrorCode code) {
  switch (code) {
    case ScanErrorCode::EofWhileParsingValue: return "EOF while parsing a value";
    case ScanErrorCode::EofWhileParsingList: return "EOF while parsing a list";
    case ScanErrorCode::EofWhileParsingObject: return "EOF while parsing an object";
    case ScanErrorCode::EofWhileParsingString: return "EOF while parsing a string";
    case ScanErrorCode::ExpectedValue: return "expected value";
    case ScanErrorCode::ExpectedIdent: return "expected ident";
    case ScanErrorCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case ScanErrorCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case ScanErrorCode::ExpectedColon: return "expected `:`";
    case ScanErrorCode::KeyMustBeString: return "key must be a string";
    case ScanErrorCode::TrailingComma: return "trailing comma";
    case ScanErrorCode::InvalidNumber: return "invalid number";
    case ScanErrorCode::NumberOutOfRange: return "number out of range";
    case ScanErrorCode::InvalidEscape: return "invalid escape";
    case ScanErrorCode::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case ScanErrorCode::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case ScanErrorCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case ScanErrorCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case ScanErrorCode::RecursionLimitExceeded: return "recursion limit exceeded";
    case ScanErrorCode::TrailingCharacters: return "trailing characters";
  }
  return "invalid JSON";
}

Error scan_error(std::string_view input, std::size_t base, std::size_t index, ScanErrorCode code) {
  std::string_view seen = input.substr(base, index - base);
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t p = seen.find('\n'); p != std::string_view::npos; p = seen.find('\n', p + 1)) {
    ++line;
    line_start = p + 1;
  }
  return Error::json(std::string(scan_message(code)), line, seen.size() - line_start);
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

namespace {

// Builds a Json document from scanner events.
class JsonBuilder {
 public:
  void null() { put(Json::null()); }
  void boolean(bool b) { put(Json::boolean(b)); }
  void uint(std::uint64_t u) { put(Json::uint(u)); }
  void neg_int(std::int64_t i) { put(Json::integer(i)); }
  void float64(double f) { put(Json::float64(f)); }
  void string(std::string_view s) { put(Json::string(std::string(s))); }
  void begin_array() { stack_.push_back(Frame{Json::array(), {}, {}}); }
  void begin_object() { stack_.push_back(Frame{Json::object(), {}, {}}); }
  void key(std::string_view k) { stack_.back().key.assign(k); }
  void end_array() { end(); }
  void end_object() { end(); }
  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json node;
    std::string key;  // the pending key of an object
    // Key positions of a large object, so that repeated keys stay cheap to find.
    std::unordered_map<std::string, std::size_t> index;
  };
  static constexpr std::size_t kIndexFrom = 16;

  void end() {
    Json done = std::move(stack_.back().node);
    stack_.pop_back();
    put(std::move(done));
  }

  void put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (f.node.is(Json::Kind::Array)) {
      f.node.as_array().push_back(std::move(v));
      return;
    }
    JsonObject& obj = f.node.as_object();
    if (obj.size() < kIndexFrom) {
      for (JsonMember& m : obj) {
        if (m.first == f.key) {
          m.second = std::move(v);
          return;
        }
      }
    } else {
      if (f.index.empty())
        for (std::size_t i = 0; i < obj.size(); ++i) f.index.emplace(obj[i].first, i);
      auto [it, fresh] = f.index.emplace(f.key, obj.size());
      if (!fresh) {
        obj[it->second].second = std::move(v);
        return;
      }
    }
    obj.emplace_back(std::move(f.key), std::move(v));
  }

  std::vector<Frame> stack_;
  Json root_;
};

// Writes a document without recursion: each open container is a frame of the walk.
template <class Sink>
Result<void> emit_json(Sink& out, const Json& json, bool pretty) {
  struct Frame {
    const Json* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Json* cur = &json;
  for (;;) {
    // Write `cur`; containers are opened and pushed.
    switch (cur->kind()) {
      case Json::Kind::Null: TBX_TRY_VOID(out.write("null")); break;
      case Json::Kind::Bool: TBX_TRY_VOID(out.write(cur->as_bool() ? "true" : "false")); break;
      case Json::Kind::UInt: TBX_TRY_VOID(emit_uint(out, cur->as_uint())); break;
      case Json::Kind::Int: TBX_TRY_VOID(emit_int(out, cur->as_int())); break;
      case Json::Kind::Float: TBX_TRY_VOID(emit_float(out, cur->as_float())); break;
      case Json::Kind::String: TBX_TRY_VOID(emit_string(out, cur->as_string())); break;
      case Json::Kind::Array:
        if (cur->as_array().empty()) {
          TBX_TRY_VOID(out.write("[]"));
        } else {
          TBX_TRY_VOID(out.put('['));
          stack.push_back({cur, 0});
        }
        break;
      case Json::Kind::Object:
        if (cur->as_object().empty()) {
          TBX_TRY_VOID(out.write("{}"));
        } else {
          TBX_TRY_VOID(out.put('{'));
          stack.push_back({cur, 0});
        }
        break;
    }
    // Find the next value to write, closing finished containers.
    for (;;) {
      if (stack.empty()) return {};
      Frame& f = stack.back();
      const bool is_array = f.node->is(Json::Kind::Array);
      const std::size_t size = is_array ? f.node->as_array().size() : f.node->as_object().size();
      if (f.next == size) {
        if (pretty) TBX_TRY_VOID(emit_newline_indent(out, stack.size() - 1));
        TBX_TRY_VOID(out.put(is_array ? ']' : '}'));
        stack.pop_back();
        continue;
      }
      if (f.next > 0) TBX_TRY_VOID(out.put(','));
      if (pretty) TBX_TRY_VOID(emit_newline_indent(out, stack.size()));
      if (is_array) {
        cur = &f.node->as_array()[f.next++];
      } else {
        const JsonMember& m = f.node->as_object()[f.next++];
        TBX_TRY_VOID(emit_string(out, m.first));
        TBX_TRY_VOID(out.write(pretty ? std::string_view(": ") : std::string_view(":")));
        cur = &m.second;
      }
      break;
    }
  }
}

}  // namespace

Result<Json> parse(std::string_view text) {
  JsonBuilder builder;
  Scanner<JsonBuilder> scanner(text, 0, kDepthLimit);
  if (!scanner.value(builder)) return scan_error(text, 0, scanner.error_index(), scanner.error_code());
  scanner.skip_whitespace();
  if (!scanner.at_end()) {
    scanner.fail_peek_here(ScanErrorCode::TrailingCharacters);
    return scan_error(text, 0, scanner.error_index(), scanner.error_code());
  }
  return builder.take();
}

void write_string(std::string& out, std::string_view text) {
  io::StringSink sink(out);
  (void)emit_string(sink, text);
}

void write_float(std::string& out, double f) {
  io::StringSink sink(out);
  (void)emit_float(sink, f);
}

void write_compact(std::string& out, const Json& json) {
  io::StringSink sink(out);
  (void)emit_json(sink, json, false);
}

void write_pretty(std::string& out, const Json& json) {
  io::StringSink sink(out);
  (void)emit_json(sink, json, true);
}

}  // namespace tbx::jsonlib
