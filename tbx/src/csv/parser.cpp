#include "csv/parser.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstring>
#include <utility>

namespace tbx::csv {

Parser::Parser(io::TranscodingReader input, std::uint8_t delimiter)
    : input_(std::move(input)),
      delimiter_(static_cast<char>(delimiter)),
      stops_({static_cast<char>(delimiter), '\r', '\n'}) {}

void Parser::restart(std::uint64_t position) {
  input_.restart(position);
  chunk_ = {};
  pending_ = {};
  pos_ = 0;
  eof_ = false;
  decoded_ = false;
  chunk_offset_ = position;
  joined_from_end_ = nullptr;
}

template <bool kLast>
Parser::InPlace Parser::read_in_place(Record& r) {
  const char* p = chunk_.data();
  const std::size_t n = chunk_.size();
  std::size_t i = pos_;
  // The cells this record copies take no more bytes than the rest of the piece: with that room
  // bytes_ does not move while the record is read, so slices of it stay valid.
  if (r.bytes_.capacity() < n - i) r.bytes_.reserve(n - i);
  // Each cell but the last ends at a delimiter in the rest of the piece.
  Record::Span* const first = r.room(n - i + 1);
  Record::Span* out = first;
  bool quoted = false;
  const std::size_t record_start = i;
  auto done = [&](std::size_t next) {
    r.count_ = static_cast<std::size_t>(out - first);
    r.plain_ = !quoted;
    r.raw_ = {p + record_start, next - 1 - record_start};
    r.terminator_ = p[next - 1];
    pos_ = next;
    return InPlace::Read;
  };
  // The end of the input ends the record (kLast only).
  auto done_at_end = [&] {
    r.count_ = static_cast<std::size_t>(out - first);
    r.plain_ = !quoted;
    r.raw_ = {p + record_start, n - record_start};
    r.terminator_ = 0;
    pos_ = n;
    return InPlace::Read;
  };
  // Text after a closing quote: only the byte-wise parse reads it, however long the piece.
  auto other = [&r] {
    r.clear();
    return InPlace::Other;
  };
  auto ends_cell = [this](char c) { return c == delimiter_ || c == '\r' || c == '\n'; };
  for (;;) {
    if (i == n) {  // the record goes on in the next piece
      if constexpr (kLast) {
        *out++ = {p + n, 0};  // after a delimiter: an empty last cell
        return done_at_end();
      }
      break;
    }
    std::size_t j;
    if (p[i] == '"') {
      quoted = true;
      // A quoted cell whose closing quote is followed by the end of the cell: its text lies
      // between the quotes, with each doubled quote taken as one. Text after the closing
      // quote needs the byte-wise parse.
      const void* q = std::memchr(p + i + 1, '"', n - i - 1);
      if (q == nullptr) break;
      std::size_t close = static_cast<std::size_t>(static_cast<const char*>(q) - p);
      j = close + 1;
      if (j < n && p[j] == '"') {
        const std::size_t start = r.bytes_.size();
        std::size_t from = i + 1;
        for (;;) {
          // p[j - 1] and p[j] are a doubled quote: the text up to the first of them is kept.
          r.bytes_.append(p + from, j - from);
          from = j + 1;
          q = std::memchr(p + from, '"', n - from);
          if (q == nullptr) break;
          close = static_cast<std::size_t>(static_cast<const char*>(q) - p);
          j = close + 1;
          if (j == n || p[j] != '"') {
            r.bytes_.append(p + from, close - from);  // the closing quote
            break;
          }
        }
        if (q == nullptr) break;
        *out++ = {r.bytes_.data() + start, r.bytes_.size() - start};
        if (j == n) {
          if constexpr (kLast) return done_at_end();
          break;
        }
        if (!ends_cell(p[j])) return other();
      } else {
        if (j == n) {
          if constexpr (kLast) {
            *out++ = {p + i + 1, close - i - 1};
            return done_at_end();
          }
          break;
        }
        if (!ends_cell(p[j])) return other();
        *out++ = {p + i + 1, close - i - 1};
      }
    } else if (std::uint64_t ends = n - i >= 64 ? stops_.mask64(p + i) : 0) {
      // Every unquoted cell whose end is among the next 64 bytes, from one mask of their ends.
      const std::size_t base = i;
      for (;;) {
        j = base + static_cast<std::size_t>(std::countr_zero(ends));
        *out++ = {p + i, j - i};
        if (p[j] != delimiter_) return done(j + 1);
        i = j + 1;
        ends &= ends - 1;
        if (ends == 0 || p[i] == '"') break;
      }
      continue;
    } else {
      j = i + stops_.find(p + i, n - i);
      if (j == n) {
        if constexpr (kLast) {
          *out++ = {p + i, n - i};
          return done_at_end();
        }
        break;
      }
      *out++ = {p + i, j - i};
    }
    if (p[j] != delimiter_) return done(j + 1);
    i = j + 1;
  }
  r.clear();
  return InPlace::PieceEnds;
}

Result<std::string_view> Parser::read_piece() {
  if (!pending_.empty()) {
    last_piece_offset_ = pending_offset_;
    return std::exchange(pending_, std::string_view{});
  }
  TBX_TRY(std::string_view piece, input_.next());
  if (!piece.empty() && !input_.exact()) decoded_ = true;
  last_piece_offset_ = input_.piece_offset();
  return piece;
}

Result<Parser::InPlace> Parser::read_in_joined_pieces(Record& r) {
  for (;;) {
    TBX_TRY(InPlace got, join_next_piece(r));
    if (got != InPlace::PieceEnds) return got;
    if (eof_) return read_in_place<true>(r);
    // A long record is read once by the byte rules rather than again over every piece.
    if (!pending_.empty() || chunk_.size() - pos_ > kJoinLimit) return got;
  }
}

Result<Parser::InPlace> Parser::join_next_piece(Record& r) {
  const std::string_view rest = chunk_.substr(pos_);
  const bool in_copy = chunk_.data() == joined_[joined_index_].data() && chunk_.size() == joined_[joined_index_].size();
  // What the record has of the input's bytes outside a copy of ours may not last through the
  // next read: the decoder writes its next text over its last, and a read that the decoder
  // takes whole into a cut-off sequence moves the cursor on to fill a window again. It is copied
  // first (it is short: a long record takes the byte rules over this piece first).
  if (rest.size() > kJoinLimit && !in_copy) return InPlace::Other;
  std::string& copy = joined_[joined_index_ ^ 1];
  if (!in_copy) copy.assign(rest);
  auto piece = read_piece();
  if (!piece) {
    pos_ = chunk_.size();  // where the byte-wise parse meets the same error
    return std::move(piece).error();
  }
  if (piece->empty()) {
    // The end of the input: the last read gave nothing, so moved no window. But told that the
    // input has ended, the decoder may have written over the text it gave last (an empty copy
    // of its own, or what it flushes): a record in that text is read from the copy.
    eof_ = true;
    if (!in_copy && !input_.passed_through(rest)) {
      joined_index_ ^= 1;
      joined_from_end_ = nullptr;
      chunk_offset_ += pos_;
      pos_ = 0;
      chunk_ = copy;
    }
    return InPlace::PieceEnds;
  }
  const bool through = input_.passed_through(*piece);
  if (through && !in_copy && piece->data() == chunk_.data() + chunk_.size() && input_.passed_through(chunk_)) {
    // The two pieces are one run of the input: the rest of this one and the next, read as one.
    // (A piece passed through comes from one read, after which the piece before it still
    // stands.)
    chunk_ = {rest.data(), rest.size() + piece->size()};
  } else if (through && in_copy && joined_from_end_ != nullptr && piece->data() == joined_from_end_ &&
             rest.size() <= joined_from_size_) {
    // The rest of the copy is the end of the piece copied, which the next one follows.
    chunk_ = {piece->data() - rest.size(), rest.size() + piece->size()};
  } else if (rest.size() <= kJoinLimit) {
    if (in_copy) copy.assign(rest);
    copy.append(*piece);
    joined_index_ ^= 1;
    joined_from_end_ = through ? piece->data() + piece->size() : nullptr;
    joined_from_size_ = piece->size();
    chunk_ = copy;
  } else {
    pending_ = *piece;  // the byte-wise parse takes it after the current piece
    pending_offset_ = last_piece_offset_;
    return InPlace::PieceEnds;
  }
  chunk_offset_ += pos_;
  pos_ = 0;
  return read_in_place(r);
}

Result<bool> Parser::read_record_slow(Record& r) {
  enum class State : std::uint8_t { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
  r.clear();
  State s = State::StartRecord;
  // Every return below with a record goes through here: the cells are slices of bytes_.
  auto copied = [&r] {
    r.copied();
    return true;
  };
  for (;;) {
    if (pos_ == chunk_.size()) {
      if (!eof_) {
        TBX_TRY(chunk_, read_piece());
        pos_ = 0;
        chunk_offset_ = last_piece_offset_;
        if (chunk_.empty()) eof_ = true;
      }
      if (eof_) {
        if (s == State::StartRecord) return false;
        r.end_field();  // the last record needs no terminator; an open quote ends here too
        return copied();
      }
    }
    const char* p = chunk_.data();
    const std::size_t n = chunk_.size();
    std::size_t i = pos_;
    switch (s) {
      case State::StartRecord:
        while (i < n && (p[i] == '\r' || p[i] == '\n')) ++i;  // blank lines give no record
        pos_ = i;
        if (i < n) {
          InPlace got = read_in_place(r);
          if (got == InPlace::PieceEnds && !eof_) {
            TBX_TRY(got, read_in_joined_pieces(r));
          }
          if (got == InPlace::Read) return true;
          s = State::StartField;
        }
        break;
      case State::StartField: {
        char c = p[i];
        if (c == '"') {
          pos_ = i + 1;
          s = State::InQuoted;
        } else if (c == delimiter_) {
          pos_ = i + 1;
          r.end_field();
        } else if (c == '\r' || c == '\n') {
          pos_ = i + 1;
          r.end_field();
          return copied();
        } else {
          s = State::InField;
        }
        break;
      }
      case State::InField: {
        const std::size_t j = i + stops_.find(p + i, n - i);
        r.bytes_.append(p + i, j - i);
        pos_ = j;
        if (j < n) {
          pos_ = j + 1;
          r.end_field();
          if (p[j] != delimiter_) return copied();
          s = State::StartField;
        }
        break;
      }
      case State::InQuoted: {
        const void* q = std::memchr(p + i, '"', n - i);
        const std::size_t j = q ? static_cast<std::size_t>(static_cast<const char*>(q) - p) : n;
        r.bytes_.append(p + i, j - i);
        pos_ = j;
        if (j < n) {
          pos_ = j + 1;
          s = State::QuoteInQuoted;
        }
        break;
      }
      case State::QuoteInQuoted: {
        char c = p[i];
        if (c == '"') {
          r.bytes_.push_back('"');
          pos_ = i + 1;
          s = State::InQuoted;
        } else if (c == delimiter_) {
          pos_ = i + 1;
          r.end_field();
          s = State::StartField;
        } else if (c == '\r' || c == '\n') {
          pos_ = i + 1;
          r.end_field();
          return copied();
        } else {
          s = State::InField;  // text after the closing quote joins the cell
        }
        break;
      }
    }
  }
}

std::string_view trim_unicode(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t b = 0;
  while (b < n) {
    std::int32_t i = b;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    b = i;
  }
  std::int32_t e = n;
  while (e > b) {
    std::int32_t i = e;
    UChar32 c;
    U8_PREV(p, b, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    e = i;
  }
  return text.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

template Parser::InPlace Parser::read_in_place<false>(Record&);

}  // namespace tbx::csv
