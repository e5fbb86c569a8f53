#include "encoding/decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tbx::encoding {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr std::size_t kUnits = 8192;

// ISO-8859-16, bytes 0xA0 to 0xFF (0x80 to 0x9F are the C1 controls); the platform's ICU has no
// converter for it.
constexpr std::uint16_t kIso8859_16[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The ICU converter behind each encoding ICU decodes (nullptr: decoded here).
const char* icu_name(Encoding e) {
  switch (e) {
    case Encoding::Ibm866: return "ibm-866";
    case Encoding::Iso8859_2: return "ISO-8859-2";
    case Encoding::Iso8859_3: return "ISO-8859-3";
    case Encoding::Iso8859_4: return "ISO-8859-4";
    case Encoding::Iso8859_5: return "ISO-8859-5";
    case Encoding::Iso8859_6: return "ISO-8859-6";
    case Encoding::Iso8859_7: return "ISO-8859-7";
    case Encoding::Iso8859_8:
    case Encoding::Iso8859_8I: return "ISO-8859-8";  // the same bytes; only display order differs
    case Encoding::Iso8859_10: return "ISO-8859-10";
    case Encoding::Iso8859_13: return "ISO-8859-13";
    case Encoding::Iso8859_14: return "ISO-8859-14";
    case Encoding::Iso8859_15: return "ISO-8859-15";
    case Encoding::Koi8R: return "KOI8-R";
    case Encoding::Koi8U: return "KOI8-U";
    case Encoding::Macintosh: return "macintosh";
    case Encoding::Windows874: return "windows-874";
    case Encoding::Windows1250: return "windows-1250";
    case Encoding::Windows1251: return "windows-1251";
    case Encoding::Windows1252: return "windows-1252";
    case Encoding::Windows1253: return "windows-1253";
    case Encoding::Windows1254: return "windows-1254";
    case Encoding::Windows1255: return "windows-1255";
    case Encoding::Windows1256: return "windows-1256";
    case Encoding::Windows1257: return "windows-1257";
    case Encoding::Windows1258: return "windows-1258";
    case Encoding::XMacCyrillic: return "x-mac-cyrillic";
    case Encoding::Gbk:  // the standard decodes GBK with the gb18030 decoder
    case Encoding::Gb18030: return "gb18030";
    case Encoding::Big5: return "Big5-HKSCS";
    case Encoding::EucJp: return "EUC-JP";
    case Encoding::Iso2022Jp: return "ISO-2022-JP";
    case Encoding::ShiftJis: return "windows-31j";
    case Encoding::EucKr: return "windows-949";
    default: return nullptr;
  }
}

bool is_windows_code_page(Encoding e) {
  return e == Encoding::Windows874 || (e >= Encoding::Windows1250 && e <= Encoding::Windows1258);
}

bool is_single_byte(Encoding e) {
  return (e >= Encoding::Ibm866 && e <= Encoding::XMacCyrillic) || e == Encoding::XUserDefined;
}

// ICU's substitute callback gives U+001A for some converters; the standard wants U+FFFD. With
// a context, it points to what a lone byte 0x80 decodes to, which ICU's table leaves out.
void to_unicode_fffd(const void* context, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
                     UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *err = U_ZERO_ERROR;
  UChar unit = 0xFFFD;
  if (context != nullptr && length == 1 && bytes[0] == '\x80') unit = *static_cast<const UChar*>(context);
  ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
}

// A lone 0x80: in Shift_JIS the control U+0080, in GBK and gb18030 the euro sign.
constexpr UChar kLone80ShiftJis = 0x0080;
constexpr UChar kLone80Gb = 0x20AC;

Result<UConverter*> open_icu(const char* name, const UChar* lone_80 = nullptr) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err) || !c) {
    return Error::custom(std::string("no converter for ") + name + ": " + u_errorName(err));
  }
  ucnv_setToUCallBack(c, to_unicode_fffd, lone_80, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(c);
    return Error::custom(std::string("no converter for ") + name + ": " + u_errorName(err));
  }
  return c;
}

// The length of the ASCII run at the start of `in`: 64 bytes per step, one test for all.
std::size_t ascii_run(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  auto load = [p](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
  for (; i + 64 <= n; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= n; i += 16)
    if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(load(i))); high != 0)
      return i + static_cast<std::size_t>(std::countr_zero(high));
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

bool has_high_byte(std::string_view in) { return ascii_run(in.data(), in.size()) != in.size(); }

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

std::size_t valid_utf8_prefix(std::string_view in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_run(reinterpret_cast<const char*>(p) + i, n - i);
    if (i >= n) break;
    unsigned char b = p[i];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += len;
  }
  return n;
}

void Decoder::IcuCloser::operator()(UConverter* c) const { ucnv_close(c); }

Decoder::Decoder(Encoding e, Kind k) : encoding_(e), kind_(k) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Result<Decoder> Decoder::create(Encoding e) {
  switch (e) {
    case Encoding::Utf8: return Decoder(e, Kind::Utf8);
    case Encoding::Utf16Le: return Decoder(e, Kind::Utf16Le);
    case Encoding::Utf16Be: return Decoder(e, Kind::Utf16Be);
    case Encoding::Replacement: return Decoder(e, Kind::Replacement);
    default: break;
  }
  if (is_single_byte(e)) {
    Decoder d(e, Kind::SingleByte);
    d.high_ = std::make_unique<std::array<Utf8Seq, 128>>();
    std::unique_ptr<UConverter, IcuCloser> conv;
    if (const char* name = icu_name(e)) {
      TBX_TRY(UConverter * c, open_icu(name));
      conv.reset(c);
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
      char32_t cp = 0xFFFD;
      if (e == Encoding::XUserDefined) {
        cp = 0xF780 + (b - 0x80);
      } else if (e == Encoding::Iso8859_16) {
        cp = b < 0xA0 ? static_cast<char32_t>(b) : kIso8859_16[b - 0xA0];
      } else {
        ucnv_reset(conv.get());
        UErrorCode err = U_ZERO_ERROR;
        UChar u[4];
        char byte = static_cast<char>(b);
        int32_t n = ucnv_toUChars(conv.get(), u, 4, &byte, 1, &err);
        if (U_SUCCESS(err) && n == 1) cp = u[0];
        // Bytes 0x80 to 0x9F that a Windows code page leaves unassigned decode to the C1
        // control of the same value.
        if (cp == 0xFFFD && b < 0xA0 && is_windows_code_page(e)) cp = static_cast<char32_t>(b);
      }
      std::string s;
      append_utf8(s, cp);
      Utf8Seq& seq = (*d.high_)[b - 0x80];
      seq.len = static_cast<std::uint8_t>(s.size());
      std::memcpy(seq.bytes, s.data(), s.size());
    }
    return d;
  }
  const char* name = icu_name(e);
  if (!name) return Error::custom(std::string("no decoder for ") + std::string(encoding::name(e)));
  const UChar* lone_80 = e == Encoding::ShiftJis                        ? &kLone80ShiftJis
                         : e == Encoding::Gbk || e == Encoding::Gb18030 ? &kLone80Gb
                                                                        : nullptr;
  TBX_TRY(UConverter * c, open_icu(name, lone_80));
  Decoder d(e, Kind::Icu);
  d.icu_.reset(c);
  d.units_ = std::make_unique<char16_t[]>(kUnits);
  // ISO-2022-JP shifts state with escape sequences: ASCII bytes are not always ASCII there.
  d.ascii_compatible_ = e != Encoding::Iso2022Jp;
  // Where ICU's tables decode lone bytes otherwise than the standard does. No sequence of more
  // bytes decodes to the code points these give.
  d.icu_lone_bytes_ = e == Encoding::ShiftJis ? IcuLoneBytes::ShiftJis
                      : e == Encoding::EucJp  ? IcuLoneBytes::EucJp
                      : e == Encoding::EucKr  ? IcuLoneBytes::EucKr
                                              : IcuLoneBytes::AsTheStandard;
  return d;
}

void Decoder::reset() {
  cp_ = 0;
  needed_ = seen_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
  lead_byte_ = lead_surrogate_ = -1;
  replaced_ = false;
  pending_high_ = -1;
  if (icu_) ucnv_resetToUnicode(icu_.get());
}

std::string_view Decoder::decode(std::string_view in, bool last, std::string& scratch) {
  carried_ = 0;
  if (kind_ == Kind::Utf8) {
    // A sequence begun before is completed from this input and written out again: the same
    // bytes, as every well-formed sequence is, unless a U+FFFD stands in for some.
    carried_ = needed_ != 0 ? 1 + seen_ : 0;
    const std::uint64_t replaced = utf8_replacements_;
    const std::string_view text = decode_utf8(in, last, scratch);
    exact_ = utf8_replacements_ == replaced;
    return text;
  }
  const std::string_view text = decode_other(in, last, scratch);
  exact_ = text.data() == in.data();
  return text;
}

std::string_view Decoder::decode_other(std::string_view in, bool last, std::string& scratch) {
  switch (kind_) {
    case Kind::Utf8: return decode_utf8(in, last, scratch);
    case Kind::Utf16Le:
    case Kind::Utf16Be: return decode_utf16(in, last, scratch);
    case Kind::SingleByte: return decode_single_byte(in, scratch);
    case Kind::Icu: return decode_icu(in, last, scratch);
    case Kind::Replacement:
      // The whole stream, if it has any byte, is one error.
      if (!in.empty() && !replaced_) {
        replaced_ = true;
        return kReplacementUtf8;
      }
      return {};
  }
  return {};
}

std::string_view Decoder::decode_utf8(std::string_view in, bool last, std::string& out) {
  if (needed_ == 0) {
    std::size_t valid = valid_utf8_prefix(in);
    if (valid == in.size()) return in;
    // Usually only a sequence cut off by the end of the piece: it becomes state, and the
    // well-formed prefix passes through uncopied.
    out.clear();
    utf8_slow(in.substr(valid), last, out);
    if (out.empty()) return in.substr(0, valid);
    out.insert(0, in.data(), valid);
    return out;
  }
  out.clear();
  utf8_slow(in, last, out);
  return out;
}

// The standard's UTF-8 decoder, one byte at a time, with well-formed runs copied in bulk
// whenever no sequence is in progress.
void Decoder::utf8_slow(std::string_view in, bool last, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    if (needed_ == 0) {
      std::size_t run = valid_utf8_prefix(in.substr(i));
      if (run) {
        out.append(in.data() + i, run);
        i += run;
        continue;
      }
      unsigned char b = p[i++];
      if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        cp_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
        cp_ = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        cp_ = b & 0x7;
      } else {
        out.append(kReplacementUtf8, 3);
        ++utf8_replacements_;
      }
      continue;
    }
    unsigned char b = p[i];
    if (b < lower_ || b > upper_) {
      // The byte is not consumed: it starts over as the first byte of what follows.
      cp_ = needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      out.append(kReplacementUtf8, 3);
      ++utf8_replacements_;
      continue;
    }
    ++i;
    lower_ = 0x80;
    upper_ = 0xBF;
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (++seen_ == needed_) {
      append_utf8(out, cp_);
      cp_ = needed_ = seen_ = 0;
    }
  }
  if (last && needed_ != 0) {
    cp_ = needed_ = seen_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
    out.append(kReplacementUtf8, 3);
    ++utf8_replacements_;
  }
}

std::string_view Decoder::decode_utf16(std::string_view in, bool last, std::string& out) {
  out.clear();
  const bool le = kind_ == Kind::Utf16Le;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  auto unit = [&](unsigned u) {
    if (lead_surrogate_ >= 0) {
      unsigned hi = static_cast<unsigned>(lead_surrogate_);
      lead_surrogate_ = -1;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      out.append(kReplacementUtf8, 3);  // and `u` is handled afresh below
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      lead_surrogate_ = static_cast<int>(u);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.append(kReplacementUtf8, 3);
    } else {
      append_utf8(out, u);
    }
  };
  if (lead_byte_ >= 0 && n > 0) {
    unsigned a = static_cast<unsigned>(lead_byte_), b = p[0];
    lead_byte_ = -1;
    unit(le ? (b << 8 | a) : (a << 8 | b));
    i = 1;
  }
  for (; i + 2 <= n; i += 2) {
    unsigned u = le ? (p[i + 1] << 8 | p[i]) : (p[i] << 8 | p[i + 1]);
    if (u < 0x80 && lead_surrogate_ < 0) {
      out.push_back(static_cast<char>(u));
    } else {
      unit(u);
    }
  }
  if (i < n) lead_byte_ = p[i];
  if (last && (lead_byte_ >= 0 || lead_surrogate_ >= 0)) {
    lead_byte_ = lead_surrogate_ = -1;
    out.append(kReplacementUtf8, 3);
  }
  return out;
}

std::string_view Decoder::decode_single_byte(std::string_view in, std::string& out) {
  if (!has_high_byte(in)) return in;
  out.clear();
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = ascii_run(p + i, n - i);
    out.append(p + i, run);
    i += run;
    while (i < n && static_cast<unsigned char>(p[i]) >= 0x80) {
      const Utf8Seq& s = (*high_)[static_cast<unsigned char>(p[i]) - 0x80];
      out.append(s.bytes, s.len);
      ++i;
    }
  }
  return out;
}

unsigned Decoder::lone_byte_as_the_standard(unsigned c) const {
  switch (icu_lone_bytes_) {
    case IcuLoneBytes::AsTheStandard: break;
    case IcuLoneBytes::ShiftJis:
      // IBM's table, which trades three control codes around: every ASCII byte is itself.
      if (c == 0x1C) return 0x1A;
      if (c == 0x7F) return 0x1C;
      if (c == 0x1A) return 0x7F;
      break;
    case IcuLoneBytes::EucJp:
      // Bytes 0x80 to 0x9F that lead nothing are errors, not C1 controls.
      if (c >= 0x80 && c <= 0x9F) return 0xFFFD;
      break;
    case IcuLoneBytes::EucKr:
      // Windows' code page 949 gives 0x80 and 0xFF code points; both are errors.
      if (c == 0x80 || c == 0xF8F7) return 0xFFFD;
      break;
  }
  return c;
}

std::string_view Decoder::decode_icu(std::string_view in, bool last, std::string& out) {
  UErrorCode err = U_ZERO_ERROR;
  if (ascii_compatible_ && !last && pending_high_ < 0 && !has_high_byte(in) &&
      ucnv_toUCountPending(icu_.get(), &err) == 0 && U_SUCCESS(err)) {
    return in;
  }
  out.clear();
  const char* src = in.data();
  const char* src_end = src + in.size();
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(units_.get());
    UChar* target_end = target + kUnits;
    err = U_ZERO_ERROR;
    ucnv_toUnicode(icu_.get(), &target, target_end, &src, src_end, nullptr, last, &err);
    const char16_t* u = units_.get();
    const char16_t* u_end = reinterpret_cast<const char16_t*>(target);
    for (; u < u_end; ++u) {
      unsigned c = *u;
      if (icu_lone_bytes_ != IcuLoneBytes::AsTheStandard) c = lone_byte_as_the_standard(c);
      if (pending_high_ >= 0) {
        unsigned hi = static_cast<unsigned>(pending_high_);
        pending_high_ = -1;
        if (c >= 0xDC00 && c <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (c - 0xDC00));
          continue;
        }
        out.append(kReplacementUtf8, 3);
      }
      if (c >= 0xD800 && c <= 0xDBFF) {
        pending_high_ = static_cast<int>(c);
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        out.append(kReplacementUtf8, 3);
      } else {
        append_utf8(out, c);
      }
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    break;  // any other failure was turned into U+FFFD by the callback
  }
  if (last && pending_high_ >= 0) {
    pending_high_ = -1;
    out.append(kReplacementUtf8, 3);
  }
  return out;
}

}  // namespace tbx::encoding
