// XML parts of workbooks: the handler interface their readers implement, and our own scanner for
// OOXML parts in UTF-8. A sheet part is mostly millions of tiny elements; a general parser spends
// most of the reader's time on each one's bookkeeping (its name looked up, its attributes copied
// into a table), where this scanner hands out views of the bytes. It checks what the readers rely
// on: tags nest and match, texts and attributes are UTF-8 of characters XML allows, entities are
// the five predefined ones and character references; document type declarations are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace tbx::excel::workbook {

struct Name {
  std::string_view ns;  // the namespace, or for the scanner the prefix
  std::string_view local;
};

// A name as the namespace-aware parser gives it (namespace, separator, local name), or as a
// plain one does (prefix, colon, local name).
inline constexpr char kNsSep = '\x01';
inline Name split(std::string_view s) {
  std::size_t at = s.rfind(kNsSep);
  if (at == std::string_view::npos) at = s.find(':');
  if (at == std::string_view::npos) return {{}, s};
  return {s.substr(0, at), s.substr(at + 1)};
}

// Receives the events of one XML part. A handler that fails sets `error`; parsing then stops.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // `atts` are name, value pairs ending in a null pointer.
  virtual void start(const Name& name, const char** atts) = 0;
  virtual void end(const Name& name) = 0;
  virtual void text(std::string_view) {}
  std::optional<Error> error;
};

class XmlScanner {
 public:
  explicit XmlScanner(XmlHandler& handler) : h_(handler) {}

  // Room for `n` more bytes of the document, to be filled and then given to parse().
  char* buffer(std::size_t n);
  // Parses the `n` bytes written into the last buffer(); `last` once the document has ended.
  // False on an error: the handler's, or the document's, told by error_text().
  bool parse(std::size_t n, bool last);
  const std::string& error_text() const { return error_; }
  // The elements begun so far.
  std::uint64_t elements() const { return elements_; }

  // Markup (a tag, comment or CDATA section) longer than this is refused: it must be held whole.
  static constexpr std::size_t kMaxMarkup = std::size_t{32} << 20;

 private:
  // Other: not read here, for the general way.
  enum class Step : std::uint8_t { Done, More, Failed, Other };
  Step quick_markup(std::size_t at, std::size_t& next);
  static constexpr std::size_t kQuickText = 64;  // the longest text quick_markup reads with its element
  Step markup(std::size_t at, bool last, std::size_t& next);
  Step tag(std::size_t at, std::size_t end);
  bool text_run(std::size_t begin, std::size_t end);
  bool fail(std::string what, std::size_t at);

  XmlHandler& h_;
  std::string buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t lines_ = 1;  // line of buf_[0]
  bool started_ = false, root_seen_ = false;
  std::uint64_t elements_ = 0;
  // Where the search for the end of markup that is not whole yet goes on, from pos_, and the
  // quote a start tag's search is inside.
  std::size_t resume_ = 0;
  char quote_ = 0;
  std::string stack_;        // names of the open elements, each followed by a NUL
  std::vector<std::size_t> starts_;
  std::string scratch_;      // decoded texts and attributes
  std::vector<std::size_t> att_offsets_;
  std::vector<const char*> atts_;
  std::string error_;
};

}  // namespace tbx::excel::workbook
