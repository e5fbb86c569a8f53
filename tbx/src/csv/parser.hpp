// The CSV parser of the reader: one-byte delimiter, '"' quotes (a quote inside quotes is written
// twice), CR, LF or CR LF ending a record, blank lines skipped, any number of fields per record.
// Cells are slices of one reused buffer: reading a record allocates nothing once the buffer has
// grown to the longest record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "csv/scan.hpp"
#include "io/transcoding_reader.hpp"

namespace tbx::csv {

class Record {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const { return {spans_[i].data, spans_[i].size}; }
  // Whether the record was read where it lies with no cell quoted: then its cells are one run of
  // the input, one delimiter apart, and line() is that run (without its line end).
  bool plain() const { return plain_; }
  std::string_view line() const {
    const Span& last = spans_[count_ - 1];
    return {spans_[0].data, static_cast<std::size_t>(last.data + last.size - spans_[0].data)};
  }
  // The record's text as it stands in the input, from its first byte to its line end (not
  // included), when it was read in place; else null.
  std::string_view raw() const { return raw_; }
  // With raw(): the byte that ended the record ('\n' or '\r'), or 0 where the input ended it.
  char terminator() const { return terminator_; }
  void clear() {
    bytes_.clear();
    count_ = 0;
    plain_ = false;
    raw_ = {};
    terminator_ = 0;
  }

 private:
  friend class Parser;
  // A cell: a slice of the piece of input the record lies in, or of bytes_.
  struct Span {
    const char* data;
    std::size_t size;
  };
  // Room for `n` more cells after the first count_, written through the pointer without a
  // check each: the in-place read knows a bound on a record's cells from the piece's length.
  Span* room(std::size_t n) {
    if (spans_.size() < count_ + n) spans_.resize(count_ + n);
    return spans_.data() + count_;
  }
  // The copying parse puts the cells into bytes_ one after another and keeps only where each
  // ends (in `size`) while bytes_ may still move; copied() then makes them slices of it.
  void end_field() {
    *room(1) = {nullptr, bytes_.size()};
    ++count_;
  }
  void copied() {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      Span& s = spans_[i];
      const std::size_t end = s.size;
      s = {bytes_.data() + begin, end - begin};
      begin = end;
    }
  }
  // Cells copied: quoted cells with doubled quotes, the records the in-place read leaves.
  std::string bytes_;
  std::vector<Span> spans_;  // the first count_ are the record's cells
  bool plain_ = false;
  char terminator_ = 0;
  std::string_view raw_;
  std::size_t count_ = 0;
};

class Parser {
 public:
  Parser(io::TranscodingReader input, std::uint8_t delimiter);

  // Reads the next record into `record`: true, or false at the end of the input. Errors are the
  // input's (the line-length error).
  Result<bool> read_record(Record& record) {
    // Most records start right here and end in this piece: read in place, with no more.
    if (pos_ < chunk_.size() && chunk_[pos_] != '\r' && chunk_[pos_] != '\n') {
      record.clear();
      if (read_in_place(record) == InPlace::Read) return true;
    }
    return read_record_slow(record);
  }

  // Starts again at byte `position` of the input.
  void restart(std::uint64_t position);

  // Whether any text read since the start differs from the input's own bytes (decoded to other
  // bytes, or with a U+FFFD for malformed ones).
  bool decoded() const { return decoded_; }

  // Where in the input reading has got: just after the last record's line end. Only while
  // nothing was decoded.
  std::uint64_t offset() const { return chunk_offset_ + pos_; }

  // The input from offset() to `to` as it stands, given to `sink` in pieces, with no record
  // read; then reading goes on from there. Only while nothing is decoded, and `to` no further
  // than the input's end. The sink has `Result<void> piece(std::string_view, bool lasting)`
  // and `Result<void> settle()`: a lasting piece lies in the input's own bytes and stands until
  // the sink is next told to settle, which happens before a read that may overwrite it (the
  // others stand only during the call).
  template <class Sink>
  Result<void> pass_through_to(std::uint64_t to, Sink& sink) {
    while (offset() < to) {
      if (pos_ == chunk_.size()) {
        if (eof_) return {};
        if (pending_.empty() && input_.next_may_overwrite()) TBX_TRY_VOID(sink.settle());
        TBX_TRY(chunk_, read_piece());
        pos_ = 0;
        chunk_offset_ = last_piece_offset_;
        if (chunk_.empty()) {
          eof_ = true;
          return {};
        }
        continue;
      }
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size() - pos_, to - offset()));
      const std::string_view piece = chunk_.substr(pos_, n);
      TBX_TRY_VOID(sink.piece(piece, input_.passed_through(piece)));
      pos_ += n;
    }
    return {};
  }

 private:
  // A record that ends inside the current piece and whose quoted cells end at their closing
  // quote, read in place (only the cells with doubled quotes copied); for any other nothing is
  // consumed, and the outcome tells whether the record went on past the piece.
  enum class InPlace : std::uint8_t { Read, PieceEnds, Other };
  Result<bool> read_record_slow(Record& record);
  // With kLast, the input ends with the piece, and so does a record that reaches its end.
  template <bool kLast = false>
  InPlace read_in_place(Record& record);
  // After PieceEnds: the record read in place again over the rest of the current piece and the
  // next, for as long as it runs past the pieces' end and is short. The two are one run of
  // memory where the next follows the current in the input's own bytes; else they are copied
  // into one. At the end of the input the record ends there.
  Result<InPlace> read_in_joined_pieces(Record& record);
  // One such step; PieceEnds with eof_ set at the end of the input.
  Result<InPlace> join_next_piece(Record& record);
  // The next piece of input (empty at the end).
  Result<std::string_view> read_piece();

  io::TranscodingReader input_;
  std::string_view chunk_;
  std::string_view pending_;  // a piece read ahead that does not follow chunk_ in memory
  // Where chunk_, the piece read last and pending_ start in the input (while nothing is decoded).
  std::uint64_t chunk_offset_ = 0;
  std::uint64_t last_piece_offset_ = 0;
  std::uint64_t pending_offset_ = 0;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool decoded_ = false;
  // Copies of the rest of a piece and the next one, in turn (the record being read may still lie
  // in the last one). Where the copied piece was the input's own bytes, the copy's end is also
  // where those bytes end: a record running past the copy's end goes on from there, in place.
  static constexpr std::size_t kJoinLimit = 16u << 10;  // longer records take the byte rules
  std::string joined_[2];
  std::size_t joined_index_ = 0;
  const char* joined_from_end_ = nullptr;  // null when the copied piece was decoded text
  std::size_t joined_from_size_ = 0;
  char delimiter_;
  ByteSet<3> stops_;  // bytes that end an unquoted run
};

// Leading and trailing white space removed: the Unicode White_Space characters (header cells),
// or space, tab, LF, FF and CR only (data cells).
std::string_view trim_unicode(std::string_view text);
inline std::string_view trim_ascii(std::string_view text) {
  // Those five bytes are all at or below ' ', and most cells start and end above it.
  if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' &&
      static_cast<unsigned char>(text.back()) > ' ')
    return text;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t b = 0, e = text.size();
  while (b < e && ws(text[b])) ++b;
  while (e > b && ws(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace tbx::csv
