#include "ocr/text_layer.hpp"

#include <algorithm>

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
    for (std::size_t w = 0; w < line.words.size(); ++w) {
      const RecognisedWord& word = line.words[w];
      const double baseline = std::clamp(baselineAt(line, word.left), static_cast<double>(line.top) + 1,
                                         static_cast<double>(line.bottom));
      // The line's height above its baseline is the font's ascent.
      const double size = std::max(1.0, (baseline - line.top) / InvisibleFont::kAscent);
      int characters = 0;
      const std::string codes = font.encode(word.text, &characters);
      if (characters == 0) continue;
      const double width = std::max(1, word.right - word.left);
      const double scale = 100.0 * width / (characters * InvisibleFont::kAdvance * size);
      // Text space: x along the pixels' rows, y up (against the pixels' downward y).
      content += fontName + " " + pdfNumber(size) + " Tf " + pdfNumber(scale) + " Tz 1 0 0 -1 " +
                 std::to_string(word.left) + " " + pdfNumber(baseline) + " Tm " + codes + " Tj\n";
      if (w + 1 < line.words.size()) content += font.encode(" ") + " Tj\n";
    }
  }
  content += "ET\n";
  return content;
}

}  // namespace autotallix
