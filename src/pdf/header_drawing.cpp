#include "pdf/header_drawing.hpp"

#include <cmath>
#include <cstdio>

#include "pdf/header_font.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_stamper.hpp"

namespace autotallix {

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The content that shows one run where the text stands: its glyphs moved as the shaper placed
// them (a TJ adjustment where an advance differs from the glyph's own width, a rise for a mark
// set above or below).
std::string showRun(const GlyphRun& run, const std::string& fontName, double fontSize) {
  std::string text;
  text += fontName + " " + pdfNumber(fontSize) + " Tf [";
  char hex[8];
  for (const PlacedGlyph& g : run.glyphs) {
    if (g.yOffset != 0) text += "] TJ " + pdfNumber(g.yOffset * fontSize / 1000) + " Ts [";
    if (g.xOffset != 0) text += std::to_string(-g.xOffset) + " ";
    std::snprintf(hex, sizeof hex, "<%04X>", g.glyph & 0xFFFF);
    text += hex;
    const int after = g.xOffset + g.width - g.advance;
    if (after != 0) text += " " + std::to_string(after) + " ";
    if (g.yOffset != 0) text += "] TJ 0 Ts [";
  }
  text += "] TJ\n";
  return text;
}

}  // namespace

struct HeaderDrawing::Impl {
  double x = 0, y = 0, fontSize = 8, c = 1, s = 0;
  std::vector<std::vector<GlyphRun>> lines;
  std::vector<QPDFObjectHandle> fonts;
  std::u32string missing;
};

HeaderDrawing::HeaderDrawing(const HeaderSettings& header, std::size_t pageCount, FontCatalog& fonts, QPDF& pdf)
    : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  HeaderFont font(header.fontFamily, fonts);
  impl.lines.reserve(pageCount);
  for (std::size_t i = 0; i < pageCount; ++i) {
    impl.lines.push_back(font.layout(replaceAll(header.text, "%p", std::to_string(i + 1))));
  }
  std::vector<std::vector<GlyphRun>*> all;
  for (auto& line : impl.lines) all.push_back(&line);
  impl.fonts = font.embed(pdf, all);
  impl.missing = font.missing();
  const double radians = header.rotation * M_PI / 180.0;
  impl.c = std::cos(radians);
  impl.s = std::sin(radians);
  impl.x = header.x;
  impl.y = header.y;
  impl.fontSize = header.fontSize;
}

HeaderDrawing::~HeaderDrawing() = default;

const std::vector<QPDFObjectHandle>& HeaderDrawing::fonts() const noexcept { return impl_->fonts; }

const std::u32string& HeaderDrawing::missingCharacters() const noexcept { return impl_->missing; }

std::string HeaderDrawing::draw(std::size_t index, double left, double bottom,
                                const std::map<int, std::string>& names) const {
  const Impl& impl = *impl_;
  // A header is a pagination artifact, not the page's own text: readers and the text layer
  // tell the two apart by the marked-content tag.
  std::string text = "/Artifact << /Type /Pagination /Subtype /Header >> BDC BT " + pdfNumber(impl.c) + " " +
                     pdfNumber(impl.s) + " " + pdfNumber(-impl.s) + " " + pdfNumber(impl.c) + " " +
                     pdfNumber(left + impl.x) + " " + pdfNumber(bottom + impl.y) + " Tm\n";
  for (const GlyphRun& run : impl.lines.at(index)) text += showRun(run, names.at(run.face), impl.fontSize);
  text += "ET EMC";
  return text;
}

}  // namespace autotallix
