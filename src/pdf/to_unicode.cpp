/*
 * Builds the CMap as text: a fixed header, blocks of entries in ascending code order, then a fixed
 * trailer, with codes and UTF-16 units alike formatted by `hex4`.
 */
#include "pdf/to_unicode.hpp"

#include <cstdio>

namespace autotallix {

namespace {

std::string utf16Hex(char32_t cp) {
  if (cp < 0x10000) return hex4(cp);
  // U+1F600 leaves 0xF600 here: its top bits 0x3D give D83D, its low ten bits 0x200 give DE00.
  cp -= 0x10000;
  return hex4(0xD800 + (cp >> 10)) + hex4(0xDC00 + (cp & 0x3FF));
}

// A bfchar block may hold at most 100 entries.
constexpr std::size_t kBlock = 100;

}  // namespace

std::string hex4(std::uint32_t code) {
  char text[8];
  // The mask keeps the text to four digits, so codes above 0xFFFF lose their high bits: 0x10041
  // gives "0041".
  std::snprintf(text, sizeof text, "%04X", code & 0xFFFF);
  return text;
}

std::string toUnicodeCMap(const std::map<std::uint32_t, std::u32string>& texts) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto it = texts.begin();
  while (it != texts.end()) {
    std::string block;
    std::size_t count = 0;
    for (; it != texts.end() && count < kBlock; ++it) {
      if (it->second.empty()) continue;
      block += "<" + hex4(it->first) + "> <";
      for (const char32_t cp : it->second) block += utf16Hex(cp);
      block += ">\n";
      ++count;
    }
    // Reached when only empty texts were left, or none: no block of zero entries is written.
    if (count == 0) break;
    cmap += std::to_string(count) + " beginbfchar\n" + block + "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

}  // namespace autotallix
