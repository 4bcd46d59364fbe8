#include "pdf/pdf_stamper.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/error.hpp"
#include "pdf/header_font.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_update.hpp"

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

struct PdfStamper::Impl {
  explicit Impl(const std::string& path) : update(path) {}
  PdfUpdate update;
  std::u32string missing;
};

PdfStamper::PdfStamper(const std::string& pdfPath) : impl_(std::make_unique<Impl>(pdfPath)) {}

PdfStamper::~PdfStamper() = default;

const std::u32string& PdfStamper::missingCharacters() const noexcept { return impl_->missing; }

int PdfStamper::pageCount() const { return static_cast<int>(impl_->update.pages().size()); }

void PdfStamper::stampPages(const HeaderSettings& header, FontCatalog& fonts) {
  std::vector<QPDFObjectHandle>& pages = impl_->update.pages();
  if (!header.enabled || pages.empty()) return;
  try {
    QPDF& pdf = impl_->update.pdf();
    HeaderFont font(header.fontFamily, fonts);
    std::vector<std::vector<GlyphRun>> lines;
    lines.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      lines.push_back(font.layout(replaceAll(header.text, "%p", std::to_string(i + 1))));
    }
    std::vector<std::vector<GlyphRun>*> all;
    for (auto& line : lines) all.push_back(&line);
    const std::vector<QPDFObjectHandle> fonts = font.embed(pdf, all);
    impl_->missing = font.missing();
    const double radians = header.rotation * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    const QPDFObjectHandle save = pdf.newStream("q\n");
    for (std::size_t i = 0; i < pages.size(); ++i) {
      QPDFPageObjectHelper page(pages[i]);
      const auto box = page.getCropBox(false, false).getArrayAsRectangle();
      const double left = std::min(box.llx, box.urx), bottom = std::min(box.lly, box.ury);

      QPDFObjectHandle resources = page.getAttribute("/Resources", false);
      resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
      QPDFObjectHandle fontDict = resources.getKey("/Font");
      fontDict = fontDict.isDictionary() ? fontDict.shallowCopy() : QPDFObjectHandle::newDictionary();
      std::map<int, std::string> names;
      for (std::size_t f = 0; f < fonts.size(); ++f) {
        if (!fonts[f].isInitialized()) continue;
        std::string name = "/ATxH" + std::to_string(f);
        while (fontDict.hasKey(name)) name += "x";
        fontDict.replaceKey(name, fonts[f]);
        names[static_cast<int>(f)] = name;
      }
      resources.replaceKey("/Font", fontDict);
      pages[i].replaceKey("/Resources", resources);

      // A header is a pagination artifact, not the page's own text: readers and the text layer
      // tell the two apart by the marked-content tag.
      std::string text = "Q\nq /Artifact << /Type /Pagination /Subtype /Header >> BDC BT " + pdfNumber(c) + " " +
                         pdfNumber(s) + " " + pdfNumber(-s) + " " + pdfNumber(c) + " " + pdfNumber(left + header.x) +
                         " " + pdfNumber(bottom + header.y) + " Tm\n";
      for (const GlyphRun& run : lines[i]) text += showRun(run, names[run.face], header.fontSize);
      text += "ET EMC Q\n";
      page.addPageContents(save, true);
      page.addPageContents(pdf.newStream(text), false);
      impl_->update.changed(pages[i]);
    }
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to stamp \"" + impl_->update.path() + "\": " + error.what());
  }
}

UpdatedPdf PdfStamper::finish() { return impl_->update.finish(); }

}  // namespace autotallix
