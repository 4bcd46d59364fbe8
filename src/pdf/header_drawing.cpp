#include "pdf/header_drawing.hpp"

#include <cmath>
#include <cstdio>

#include "pdf/header_font.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_stamper.hpp"

namespace autotallix {

namespace {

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
  std::unique_ptr<HeaderFont> font;         // lays out the page numbers
  std::vector<std::vector<GlyphRun>> pieces;  // the text before, between and after the numbers
  std::vector<QPDFObjectHandle> fonts;
  std::u32string missing;
  // The pieces drawn with the face names they were drawn for.
  std::map<int, std::string> drawnNames;
  std::vector<std::string> drawnPieces;
  // The start of the line for the corner it was last drawn for.
  double drawnLeft = 0, drawnBottom = 0;
  std::string drawnStart;
};

HeaderDrawing::HeaderDrawing(const HeaderSettings& header, FontCatalog& fonts, QPDF& pdf)
    : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.font = std::make_unique<HeaderFont>(header.fontFamily, fonts);
  const std::string marker = "%p";
  std::size_t from = 0;
  for (std::size_t at = header.text.find(marker); at != std::string::npos; at = header.text.find(marker, from)) {
    impl.pieces.push_back(impl.font->layout(header.text.substr(from, at - from)));
    from = at + marker.size();
  }
  impl.pieces.push_back(impl.font->layout(header.text.substr(from)));
  std::vector<std::vector<GlyphRun>*> all;
  for (auto& piece : impl.pieces) all.push_back(&piece);
  // Every digit, so that the subsets hold the glyphs of every page number.
  std::vector<GlyphRun> digits;
  if (impl.pieces.size() > 1) {
    digits = impl.font->layout("0123456789");
    all.push_back(&digits);
  }
  impl.fonts = impl.font->embed(pdf, all);
  impl.missing = impl.font->missing();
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
                                const std::map<int, std::string>& names) {
  Impl& impl = *impl_;
  if (impl.drawnPieces.empty() || names != impl.drawnNames) {
    impl.drawnPieces.clear();
    for (const auto& piece : impl.pieces) {
      std::string drawn;
      for (const GlyphRun& run : piece) drawn += showRun(run, names.at(run.face), impl.fontSize);
      impl.drawnPieces.push_back(std::move(drawn));
    }
    impl.drawnNames = names;
  }
  if (impl.drawnStart.empty() || left != impl.drawnLeft || bottom != impl.drawnBottom) {
    // A header is a pagination artifact, not the page's own text: readers and the text layer
    // tell the two apart by the marked-content tag.
    impl.drawnStart = "/Artifact << /Type /Pagination /Subtype /Header >> BDC BT " + pdfNumber(impl.c) + " " +
                      pdfNumber(impl.s) + " " + pdfNumber(-impl.s) + " " + pdfNumber(impl.c) + " " +
                      pdfNumber(left + impl.x) + " " + pdfNumber(bottom + impl.y) + " Tm\n";
    impl.drawnLeft = left;
    impl.drawnBottom = bottom;
  }
  std::string text = impl.drawnStart;
  for (std::size_t k = 0; k < impl.drawnPieces.size(); ++k) {
    if (k > 0) {
      std::vector<GlyphRun> number = impl.font->layout(std::to_string(index + 1));
      impl.font->toSubset(number);
      for (const GlyphRun& run : number) text += showRun(run, names.at(run.face), impl.fontSize);
    }
    text += impl.drawnPieces[k];
  }
  text += "ET EMC";
  return text;
}

}  // namespace autotallix
