/*
 * Builds the font that the text layer is written in. `encode` turns text into hex codes and
 * remembers in `codes_` which character each code stands for; `embed` then writes the font objects
 * for the codes given out by that time. So `embed` has to follow the last `encode`, or later
 * characters have neither a glyph nor a ToUnicode entry. The TrueType program is assembled table
 * by table in memory and is the same for every document, because only the CID map and the
 * ToUnicode map depend on the text.
 */
#include "ocr/invisible_font.hpp"

#include <qpdf/QPDF.hh>

#include <array>

#include "core/error.hpp"
#include "pdf/flate.hpp"
#include "pdf/to_unicode.hpp"
#include "pdf/utf8.hpp"

namespace autotallix {

namespace {

constexpr const char* kFontName = "InvisibleText";
constexpr int kUnitsPerEm = 1000;

// Big-endian writing of the font's tables.
struct Bytes {
  std::string data;
  void u16(unsigned value) {
    data += static_cast<char>((value >> 8) & 0xFF);
    data += static_cast<char>(value & 0xFF);
  }
  // Negative values go out in two's complement: a descent of -220 becomes 0xFF24.
  void i16(int value) { u16(static_cast<unsigned>(value) & 0xFFFF); }
  void u32(std::uint32_t value) {
    u16(value >> 16);
    u16(value & 0xFFFF);
  }
  void zeros(std::size_t count) { data.append(count, '\0'); }
};

// Adds up the table as big-endian 32-bit words, as the TrueType directory wants it. A last word
// that is cut short counts as if filled with zeros, so a 6-byte table sums the same before and
// after its padding. The sum wraps modulo 2^32 by design.
std::uint32_t checksum(const std::string& table) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < table.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      word = (word << 8) | (i + k < table.size() ? static_cast<unsigned char>(table[i + k]) : 0u);
    }
    sum += word;
  }
  return sum;
}

}  // namespace

// Writes each table into its own buffer first, since the directory in front of them needs their
// checksums, offsets and lengths. Sizes written as plain numbers (the cmap's 24, the offsets of
// `name`) must be changed together with the fields they count.
std::string glyphlessTrueType() {
  const int advance = static_cast<int>(InvisibleFont::kAdvance * kUnitsPerEm);
  const int ascent = static_cast<int>(InvisibleFont::kAscent * kUnitsPerEm);
  const int descent = static_cast<int>(InvisibleFont::kDescent * kUnitsPerEm);
  constexpr int kGlyphs = 2;

  Bytes cmap;  // one format 4 subtable (Windows, Unicode BMP) that maps nothing
  cmap.u16(0);
  cmap.u16(1);
  cmap.u16(3);
  cmap.u16(1);
  cmap.u32(12);
  cmap.u16(4);
  // Length of the subtable, from its format field to its end: seven 16-bit fields here and five
  // for the single segment, 24 bytes.
  cmap.u16(24);
  cmap.u16(0);
  cmap.u16(2);  // segCountX2
  cmap.u16(2);  // searchRange
  cmap.u16(0);  // entrySelector
  cmap.u16(0);  // rangeShift
  // The one segment is the closing one that format 4 requires: 0xFFFF to 0xFFFF with a delta of 1,
  // which wraps to glyph 0. The PDF picks glyphs through /CIDToGIDMap, not through this table.
  cmap.u16(0xFFFF);
  cmap.u16(0);
  cmap.u16(0xFFFF);
  cmap.u16(1);
  cmap.u16(0);

  Bytes head;
  head.u32(0x00010000);
  head.u32(0x00010000);
  // Has to stay zero while the checksums are taken; it sits 8 bytes into the table, where the
  // patch at the end expects it.
  head.u32(0);  // checkSumAdjustment, filled in below
  head.u32(0x5F0F3CF5);
  head.u16(0x000B);
  head.u16(kUnitsPerEm);
  head.zeros(16);  // created, modified
  head.i16(0);
  head.i16(descent);
  head.i16(advance);
  head.i16(ascent);
  head.u16(0);  // macStyle
  head.u16(8);  // lowestRecPPEM
  head.i16(2);  // fontDirectionHint
  head.i16(0);  // indexToLocFormat: short offsets
  head.i16(0);

  Bytes hhea;
  hhea.u32(0x00010000);
  hhea.i16(ascent);
  hhea.i16(descent);
  hhea.i16(0);
  hhea.u16(advance);
  hhea.i16(0);
  hhea.i16(0);
  hhea.i16(0);
  hhea.i16(1);  // caretSlopeRise
  hhea.i16(0);
  hhea.i16(0);
  hhea.zeros(8);
  hhea.i16(0);
  // Number of full entries in `hmtx`; it must match the loop that writes them.
  hhea.u16(kGlyphs);

  Bytes hmtx;
  for (int g = 0; g < kGlyphs; ++g) {
    hmtx.u16(advance);
    hmtx.i16(0);
  }

  // One entry more than there are glyphs, because a glyph's length is the difference between its
  // offset and the next one.
  Bytes loca;  // every glyph empty
  for (int g = 0; g <= kGlyphs; ++g) loca.u16(0);

  Bytes maxp;
  maxp.u32(0x00010000);
  maxp.u16(kGlyphs);
  for (int i = 0; i < 13; ++i) maxp.u16(i == 4 ? 2 : 0);  // maxZones 2, the rest 0

  Bytes name;
  const std::array<std::pair<int, std::string>, 4> names{
      {{1, kFontName}, {2, "Regular"}, {4, kFontName}, {6, kFontName}}};
  std::string strings;
  name.u16(0);
  name.u16(names.size());
  // Start of the string storage: a 6-byte header and four 12-byte records put it at 54.
  name.u16(6 + 12 * names.size());
  for (const auto& [id, text] : names) {
    name.u16(3);
    name.u16(1);
    name.u16(0x409);
    name.u16(id);
    // Lengths and offsets count bytes of UTF-16, two for each character: "InvisibleText" takes 26,
    // so "Regular" starts at 26 and the third name at 40.
    name.u16(text.size() * 2);
    name.u16(strings.size());
    for (const char c : text) {
      // A zero high byte makes big-endian UTF-16 of a character, which holds only for ASCII names.
      strings += '\0';
      strings += c;
    }
  }
  name.data += strings;

  Bytes post;
  post.u32(0x00030000);
  post.u32(0);
  post.i16(-100);
  post.i16(50);
  post.u32(1);
  post.zeros(16);

  // The directory must be sorted by tag, so a new table has to go in at its alphabetical place. A
  // null pointer stands for a table without bytes.
  const std::array<std::pair<const char*, std::string*>, 9> tables{{{"cmap", &cmap.data},
                                                                     {"glyf", nullptr},
                                                                     {"head", &head.data},
                                                                     {"hhea", &hhea.data},
                                                                     {"hmtx", &hmtx.data},
                                                                     {"loca", &loca.data},
                                                                     {"maxp", &maxp.data},
                                                                     {"name", &name.data},
                                                                     {"post", &post.data}}};
  const std::string emptyGlyphs;
  Bytes font;
  font.u32(0x00010000);
  font.u16(tables.size());
  font.u16(8 * 16);  // searchRange: the largest power of two not above the count, times 16
  font.u16(3);
  font.u16(tables.size() * 16 - 8 * 16);
  // Table data begins after the 12-byte header and nine 16-byte directory entries, at 156. The 36
  // bytes of `cmap` then put both the empty `glyf` and `head` at 192.
  std::size_t offset = 12 + 16 * tables.size();
  std::size_t headOffset = 0;
  std::string body;
  for (const auto& [tag, table] : tables) {
    const std::string& data = table ? *table : emptyGlyphs;
    font.data += tag;
    font.u32(checksum(data));
    font.u32(static_cast<std::uint32_t>(offset + body.size()));
    font.u32(static_cast<std::uint32_t>(data.size()));
    if (std::string(tag) == "head") headOffset = offset + body.size();
    body += data;
    // Padding keeps every table on a 4-byte boundary; the directory keeps the length without it.
    body.append((4 - body.size() % 4) % 4, '\0');
  }
  std::string program = font.data + body;
  // The adjustment makes the whole font sum to 0xB1B0AFBA. It can only be computed once directory
  // and tables are joined, and is then written over the zero field in `head`, high byte first.
  const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(program);
  for (int k = 0; k < 4; ++k) program[headOffset + 8 + k] = static_cast<char>((adjustment >> (24 - 8 * k)) & 0xFF);
  return program;
}

std::string InvisibleFont::encode(std::string_view utf8, int* count) {
  std::string hex = "<";
  int characters = 0;
  for (const char32_t cp : utf8CodePoints(std::string(utf8))) {
    // Codes start at 1, leaving 0 to .notdef. A character seen before keeps its code, as `emplace`
    // does not replace: in a new font "aba" gives the codes 1, 2, 1 and a count of 3.
    auto [it, added] = codes_.emplace(cp, static_cast<std::uint32_t>(codes_.size() + 1));
    // Identity-H reads two bytes per code, so 65535 different characters are the most one font can
    // hold.
    if (it->second > 0xFFFF) throw RuntimeError(err::PdfError, "The text layer uses too many different characters");
    hex += hex4(it->second);
    ++characters;
  }
  if (count != nullptr) *count = characters;
  return hex + ">";
}

QPDFObjectHandle InvisibleFont::embed(QPDF& pdf) const {
  std::map<std::uint32_t, std::u32string> characters;
  for (const auto& [cp, code] : codes_) characters[code] = std::u32string(1, cp);
  // Code 0 shows .notdef, every other code the empty glyph 1.
  std::string cidToGid(2 * (codes_.size() + 1), '\0');
  // The map has two big-endian bytes per code, and setting the low one gives glyph 1. Two codes in
  // use make the bytes 00 00 00 01 00 01.
  for (std::size_t code = 1; code <= codes_.size(); ++code) cidToGid[2 * code + 1] = 1;

  const std::string program = glyphlessTrueType();
  QPDFObjectHandle file = newFlateStream(pdf, program, 9);
  // /Length1 is the size of the program before compression.
  file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
  const std::string name = std::string("/") + kFontName;
  QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName " + name + " /Flags 4 /FontBBox [0 " +
      std::to_string(static_cast<int>(kDescent * kUnitsPerEm)) + " " +
      std::to_string(static_cast<int>(kAdvance * kUnitsPerEm)) + " " +
      std::to_string(static_cast<int>(kAscent * kUnitsPerEm)) + "] /ItalicAngle 0 /Ascent " +
      std::to_string(static_cast<int>(kAscent * kUnitsPerEm)) + " /Descent " +
      std::to_string(static_cast<int>(kDescent * kUnitsPerEm)) + " /CapHeight " +
      std::to_string(static_cast<int>(kAscent * kUnitsPerEm)) + " /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", file);
  // /DW gives every code the same width, 500 thousandths of the font size, so no /W array is
  // needed. It has to agree with the advance in `hmtx`.
  QPDFObjectHandle cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW " +
      std::to_string(static_cast<int>(kAdvance * kUnitsPerEm)) + " >>"));
  cidFont.replaceKey("/FontDescriptor", descriptor);
  cidFont.replaceKey("/CIDToGIDMap", newFlateStream(pdf, cidToGid, 9));
  QPDFObjectHandle type0 = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H >>"));
  type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cidFont}));
  type0.replaceKey("/ToUnicode", newFlateStream(pdf, toUnicodeCMap(characters), 9));
  return type0;
}

}  // namespace autotallix
