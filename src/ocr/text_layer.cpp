#include "ocr/text_layer.hpp"

#include <algorithm>
#include <cmath>

#include "ocr/invisible_font.hpp"
#include "pdf/pdf_number.hpp"

namespace autotallix {

namespace {

// The baseline's height (pixels, downwards) at `x`.
double baselineAt(const RecognisedLine& line, double x) {
  if (line.baseX2 == line.baseX1) return line.baseY1;
  return line.baseY1 + static_cast<double>(line.baseY2 - line.baseY1) * (x - line.baseX1) / (line.baseX2 - line.baseX1);
}

std::string matrixText(const QPDFMatrix& m) {
  return pdfNumber(m.a) + " " + pdfNumber(m.b) + " " + pdfNumber(m.c) + " " + pdfNumber(m.d) + " " + pdfNumber(m.e) +
         " " + pdfNumber(m.f);
}

}  // namespace

std::string textLayerContent(const std::vector<RecognisedLine>& lines, const QPDFMatrix& pixelToPage,
                             InvisibleFont& font, const std::string& fontName) {
  // The words are placed in the raster's pixels, mapped onto the page once.
  std::string content = matrixText(pixelToPage) + " cm\nBT\n3 Tr\n";
  for (const RecognisedLine& line : lines) {
    // The baseline's direction: a skewed scan's lines run askew, and so does their text.
    double dx = line.baseX2 - line.baseX1, dy = line.baseY2 - line.baseY1;
    const double length = std::hypot(dx, dy);
    if (length < 1 || std::abs(dy) > std::abs(dx)) {
      dx = 1;
      dy = 0;
    } else {
      dx /= length;
      dy /= length;
    }
    // The line's height above its baseline is the font's ascent: one size for the whole line.
    const double lowest = std::min(baselineAt(line, line.left), baselineAt(line, line.right));
    const double size = std::max(1.0, (lowest - line.top) / InvisibleFont::kAscent);
    content += fontName + " " + pdfNumber(size) + " Tf\n";
    for (std::size_t w = 0; w < line.words.size(); ++w) {
      const RecognisedWord& word = line.words[w];
      const double baseline = std::clamp(baselineAt(line, word.left), static_cast<double>(line.top) + 1,
                                         static_cast<double>(line.bottom));
      int characters = 0;
      const std::string codes = font.encode(word.text, &characters);
      if (characters == 0) continue;
      const double width = std::max(1, word.right - word.left) / dx;
      const double scale = 100.0 * width / (characters * InvisibleFont::kAdvance * size);
      // Text space: x along the baseline, y up from it (against the pixels' downward y).
      content += pdfNumber(scale) + " Tz " + pdfNumber(dx) + " " + pdfNumber(dy) + " " + pdfNumber(dy) + " " +
                 pdfNumber(-dx) + " " + std::to_string(word.left) + " " + pdfNumber(baseline) + " Tm " + codes +
                 " Tj\n";
      if (w + 1 < line.words.size()) content += font.encode(" ") + " Tj\n";
    }
  }
  content += "ET\n";
  return content;
}

}  // namespace autotallix
