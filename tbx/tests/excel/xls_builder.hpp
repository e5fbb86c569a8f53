// Builds small xls workbooks for tests: BIFF8 records, a Workbook stream of sheets, and the OLE
// compound file around it, with the sector size, mini stream and DIFAT layout a test asks for.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tbx::xls_build {

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string f64(double d) {
  const auto u = std::bit_cast<std::uint64_t>(d);
  return le32(static_cast<std::uint32_t>(u)) + le32(static_cast<std::uint32_t>(u >> 32));
}

inline std::string rec(std::uint16_t type, const std::string& body) { return le16(type) + le16(static_cast<std::uint32_t>(body.size())) + body; }

// 8-bit characters (code points up to 255, given as UTF-16 here for both forms) or UTF-16LE.
inline std::string chars8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}
inline std::string chars16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += le16(c);
  return out;
}
// XLUnicodeString: 16-bit count, flag byte, characters.
inline std::string ustring(const std::u16string& s, bool wide) {
  return le16(static_cast<std::uint32_t>(s.size())) + std::string(1, wide ? '\x01' : '\x00') + (wide ? chars16(s) : chars8(s));
}

inline std::string cell(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 15) { return le16(row) + le16(col) + le16(xf); }
inline std::string number(std::uint16_t r, std::uint16_t c, double d, std::uint16_t xf = 15) { return rec(0x0203, cell(r, c, xf) + f64(d)); }
inline std::string rk(std::uint16_t r, std::uint16_t c, std::uint32_t v) { return rec(0x027E, cell(r, c) + le32(v)); }
inline std::string mulrk(std::uint16_t r, std::uint16_t c, const std::vector<std::uint32_t>& vs) {
  std::string body = le16(r) + le16(c);
  for (std::uint32_t v : vs) body += le16(15) + le32(v);
  return rec(0x00BD, body + le16(static_cast<std::uint32_t>(c + vs.size() - 1)));
}
inline std::string label_sst(std::uint16_t r, std::uint16_t c, std::uint32_t i) { return rec(0x00FD, cell(r, c) + le32(i)); }
inline std::string label(std::uint16_t r, std::uint16_t c, const std::u16string& s, bool wide = false) {
  return rec(0x0204, cell(r, c) + ustring(s, wide));
}
inline std::string boolerr(std::uint16_t r, std::uint16_t c, std::uint8_t v, bool error) {
  return rec(0x0205, cell(r, c) + std::string{static_cast<char>(v), static_cast<char>(error)});
}
inline std::string blank(std::uint16_t r, std::uint16_t c) { return rec(0x0201, cell(r, c)); }
inline std::string mulblank(std::uint16_t r, std::uint16_t c0, std::uint16_t c1) {
  std::string body = le16(r) + le16(c0);
  for (std::uint32_t c = c0; c <= c1; ++c) body += le16(15);
  return rec(0x00BE, body + le16(c1));
}
// A FORMULA whose cached result is the eight bytes given; its parsed formula is "1" (ptgInt).
inline std::string formula(std::uint16_t r, std::uint16_t c, const std::string& result8) {
  return rec(0x0006, cell(r, c) + result8 + le16(0) + le32(0) + le16(3) + "\x1E\x01\x00");
}
// The cached result forms of a formula that is not a number: kind 0 text, 1 boolean, 2 error,
// 3 empty text.
inline std::string special(std::uint8_t kind, std::uint8_t value = 0) {
  return std::string{static_cast<char>(kind), 0, static_cast<char>(value), 0, 0, 0, '\xFF', '\xFF'};
}
inline std::string string_rec(const std::u16string& s, bool wide = false) { return rec(0x0207, ustring(s, wide)); }
inline std::string dimensions(std::uint32_t r0, std::uint32_t r1, std::uint16_t c0, std::uint16_t c1) {
  return rec(0x0200, le32(r0) + le32(r1) + le16(c0) + le16(c1) + le16(0));
}
inline std::string bof(std::uint16_t type, std::uint16_t version = 0x0600) {
  return rec(0x0809, le16(version) + le16(type) + le16(0x0DBB) + le16(0x07CC) + le32(0) + le32(0x0206));
}
inline std::string eof() { return rec(0x000A, ""); }

// An SST record and its CONTINUE records: the first piece is the SST body after its two counts,
// each later piece the body of one CONTINUE.
inline std::string sst(std::uint32_t unique, const std::vector<std::string>& pieces) {
  std::string out = rec(0x00FC, le32(unique) + le32(unique) + pieces.at(0));
  for (std::size_t i = 1; i < pieces.size(); ++i) out += rec(0x003C, pieces[i]);
  return out;
}
// One SST item with its header; rich runs and extended data, when given, are zero bytes.
inline std::string sst_item(const std::u16string& s, bool wide, std::uint16_t runs = 0, std::uint32_t ext = 0) {
  std::string out = le16(static_cast<std::uint32_t>(s.size()));
  out.push_back(static_cast<char>((wide ? 1 : 0) | (ext ? 4 : 0) | (runs ? 8 : 0)));
  if (runs) out += le16(runs);
  if (ext) out += le32(ext);
  return out + (wide ? chars16(s) : chars8(s)) + std::string(std::size_t{runs} * 4 + ext, '\0');
}

struct Sheet {
  std::u16string name;
  std::string records;  // between its BOF and EOF
  std::uint8_t type = 0;  // BOUNDSHEET type: 0 worksheet, 2 chart
};

// The Workbook stream: globals (BOF, `globals`, one BOUNDSHEET a sheet, EOF), then each sheet.
inline std::string workbook(const std::vector<Sheet>& sheets, const std::string& globals = "") {
  auto boundsheet = [](const Sheet& s, std::uint32_t at) {
    return rec(0x0085, le32(at) + std::string{0, static_cast<char>(s.type), static_cast<char>(s.name.size()), 1} + chars16(s.name));
  };
  std::size_t size = bof(5).size() + globals.size() + eof().size();
  for (const Sheet& s : sheets) size += boundsheet(s, 0).size();
  std::string head = bof(5) + globals, body;
  for (const Sheet& s : sheets) {
    head += boundsheet(s, static_cast<std::uint32_t>(size + body.size()));
    body += bof(s.type == 2 ? 0x20 : 0x10) + s.records + eof();
  }
  return head + eof() + body;
}

struct Layout {
  std::uint16_t shift = 9;           // 9: 512-byte sectors, 12: 4096-byte sectors
  std::uint32_t min_fat_sectors = 0;  // more than 109 puts FAT sectors in DIFAT sectors
};

struct CompoundFile {
  std::string bytes;
  std::uint32_t sector_size = 512;
  std::uint32_t dir_start = 0;
  std::uint32_t difat_start = 0;
  std::vector<std::uint32_t> stream_start;  // per stream; in mini sectors when it is a mini stream

  // Overwrites the FAT entry of a sector (the FAT sector holding it must be listed in the header).
  void set_fat(std::uint32_t sector, std::uint32_t next) {
    const std::uint32_t per = sector_size / 4;
    const std::uint32_t fat = static_cast<std::uint8_t>(bytes[76 + 4 * (sector / per)]) |
                              static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[77 + 4 * (sector / per)])) << 8;
    bytes.replace((fat + 1) * sector_size + (sector % per) * 4, 4, le32(next));
  }
};

constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;

// The streams (name, contents) as children of the root storage; those under 4096 bytes go into
// the mini stream.
inline CompoundFile compound_file(const std::vector<std::pair<std::u16string, std::string>>& streams, Layout layout = {}) {
  CompoundFile f;
  const std::uint32_t ss = 1u << layout.shift, per = ss / 4;
  f.sector_size = ss;
  auto sectors = [&](std::size_t bytes) { return static_cast<std::uint32_t>((bytes + ss - 1) / ss); };
  std::string mini;
  std::vector<std::uint32_t> mini_fat;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regular;  // stream index, sector count
  f.stream_start.resize(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string& s = streams[i].second;
    if (s.size() < 4096) {
      const auto first = static_cast<std::uint32_t>(mini.size() / 64);
      const auto n = static_cast<std::uint32_t>((s.size() + 63) / 64);
      for (std::uint32_t k = 0; k < n; ++k) mini_fat.push_back(k + 1 < n ? first + k + 1 : kEnd);
      f.stream_start[i] = n ? first : kEnd;
      mini += s + std::string(n * 64 - s.size(), '\0');
    } else {
      regular.push_back({static_cast<std::uint32_t>(i), sectors(s.size())});
    }
  }
  const std::uint32_t dir_n = sectors((streams.size() + 1) * 128);
  const std::uint32_t mfat_n = sectors(mini_fat.size() * 4);
  const std::uint32_t mini_n = sectors(mini.size());
  std::uint32_t data_n = dir_n + mfat_n + mini_n;
  for (const auto& r : regular) data_n += r.second;
  std::uint32_t fat_n = std::max<std::uint32_t>(1, layout.min_fat_sectors), difat_n = 0;
  for (;;) {
    const std::uint32_t need_difat = fat_n > 109 ? (fat_n - 109 + per - 2) / (per - 1) : 0;
    const std::uint32_t need_fat = std::max(fat_n, (data_n + fat_n + need_difat + per - 1) / per);
    if (need_fat == fat_n && need_difat == difat_n) break;
    fat_n = need_fat;
    difat_n = need_difat;
  }
  const std::uint32_t total = fat_n + difat_n + data_n;
  std::vector<std::uint32_t> fat(std::size_t{fat_n} * per, kFree);
  std::uint32_t next = 0;
  for (std::uint32_t k = 0; k < fat_n; ++k) fat[next++] = 0xFFFFFFFD;
  const std::uint32_t difat_start = f.difat_start = next;
  for (std::uint32_t k = 0; k < difat_n; ++k) fat[next++] = 0xFFFFFFFC;
  auto chain = [&](std::uint32_t n) {
    const std::uint32_t first = next;
    for (std::uint32_t k = 0; k < n; ++k, ++next) fat[next] = k + 1 < n ? next + 1 : kEnd;
    return n ? first : kEnd;
  };
  f.dir_start = chain(dir_n);
  const std::uint32_t mfat_start = chain(mfat_n);
  const std::uint32_t mini_start = chain(mini_n);
  for (const auto& r : regular) f.stream_start[r.first] = chain(r.second);

  std::string h = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + le16(0x3E) + le16(layout.shift == 9 ? 3 : 4) +
                  le16(0xFFFE) + le16(layout.shift) + le16(6) + std::string(6, '\0') + le32(layout.shift == 9 ? 0 : dir_n) +
                  le32(fat_n) + le32(f.dir_start) + le32(0) + le32(4096) + le32(mfat_n ? mfat_start : kEnd) + le32(mfat_n) +
                  le32(difat_n ? difat_start : kEnd) + le32(difat_n);
  for (std::uint32_t k = 0; k < 109; ++k) h += le32(k < fat_n ? k : kFree);
  h.resize(ss, '\0');
  std::string body(std::size_t{total} * ss, '\0');
  auto put = [&](std::uint32_t sector, const std::string& data) { body.replace(std::size_t{sector} * ss, data.size(), data); };
  for (std::size_t k = 0; k < fat.size(); ++k) body.replace(k * 4, 4, le32(fat[k]));
  for (std::uint32_t d = 0; d < difat_n; ++d) {
    std::string s;
    for (std::uint32_t k = 0; k < per - 1; ++k) {
      const std::uint32_t idx = 109 + d * (per - 1) + k;
      s += le32(idx < fat_n ? idx : kFree);
    }
    put(difat_start + d, s + le32(d + 1 < difat_n ? difat_start + d + 1 : kEnd));
  }
  auto entry = [](const std::u16string& name, std::uint8_t type, std::uint32_t right, std::uint32_t child, std::uint32_t start,
                  std::uint64_t size) {
    std::string e = chars16(name);
    e.resize(64, '\0');
    e += le16(static_cast<std::uint32_t>((name.size() + 1) * 2)) + std::string{static_cast<char>(type), 1} + le32(kFree) + le32(right) +
         le32(child) + std::string(36, '\0') + le32(start) + le32(static_cast<std::uint32_t>(size)) + le32(0);
    return e;
  };
  std::string dir = entry(u"Root Entry", 5, kFree, streams.empty() ? kFree : 1, mini_n ? mini_start : kEnd, mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    dir += entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree, kFree, f.stream_start[i],
                 streams[i].second.size());
  }
  while (dir.size() % ss) dir += entry(u"", 0, kFree, kFree, 0, 0);
  put(f.dir_start, dir);
  std::string mf;
  for (std::uint32_t v : mini_fat) mf += le32(v);
  if (mfat_n) put(mfat_start, mf);
  if (mini_n) put(mini_start, mini);
  for (const auto& r : regular) put(f.stream_start[r.first], streams[r.first].second);
  f.bytes = h + body;
  return f;
}

// The usual case: one Workbook stream.
inline std::string xls(const std::vector<Sheet>& sheets, const std::string& globals = "", Layout layout = {}) {
  return compound_file({{u"Workbook", workbook(sheets, globals)}}, layout).bytes;
}

}  // namespace tbx::xls_build
