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

// A line's font size (points) from its height above the baseline: the font's ascent.
double ownSize(const RecognisedLine& line, double pixelSize) {
  const double lowest = std::min(baselineAt(line, line.left), baselineAt(line, line.right));
  return std::max(1.0, (lowest - line.top) / InvisibleFont::kAscent) * pixelSize;
}

// The middle of a non-empty set of sizes.
double middleOf(std::vector<double> sizes) {
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
  return sizes[sizes.size() / 2];
}

// The baseline distances (points) between the lines [begin, end) of a block of prose (three
// words a line or more); none for a column of a table's cells, a word or two a line.
std::vector<double> proseLeadings(const std::vector<RecognisedLine>& lines, std::size_t begin, std::size_t end,
                                  double pixelSize) {
  constexpr std::size_t kProseWords = 3;
  std::vector<double> leadings;
  std::size_t words = 0;
  for (std::size_t i = begin; i < end; ++i) {
    words += lines[i].words.size();
    if (i + 1 < end) {
      const double x = lines[i].left;
      const double leading = (baselineAt(lines[i + 1], x) - baselineAt(lines[i], x)) * pixelSize;
      if (leading > 0) leadings.push_back(leading);
    }
  }
  if (words < kProseWords * (end - begin)) leadings.clear();
  return leadings;
}

// The font size of every line. Readers put lines into one block (a column's paragraph) only
// where their font sizes differ by less than a twentieth and their baselines are less than one
// and a half font sizes apart, and they read blocks that line up side by side as the cells of
// a table, row by row: two columns whose lines are each a block of their own come back woven
// into one another. So the lines of one block of the layout whose own sizes differ a little (a
// line without capitals, one with brackets) get the block's middle size, and blocks near the
// page's body size get that: a paragraph stays one block, the cells of a table get one size
// and stay apart where their rows are wider apart than a paragraph's lines. Prose set wider
// apart than readers join gets a size up to a third larger, enough to join its lines (a word's
// box then reaches a little above its line). A line or block far from the middle (a heading
// set apart, a footnote) keeps its own.
std::vector<double> lineSizes(const std::vector<RecognisedLine>& lines, double pixelSize) {
  constexpr double kSameLine = 0.2, kSameBlock = 0.12, kJoined = 1.4, kMostLarger = 4.0 / 3;
  const auto enlarged = [&](const std::vector<double>& leadings, double size) {
    return leadings.empty() ? size : std::clamp(middleOf(leadings) / kJoined, size, kMostLarger * size);
  };
  std::vector<double> sizes;
  for (const RecognisedLine& line : lines) sizes.push_back(ownSize(line, pixelSize));
  if (sizes.empty()) return sizes;
  const double body = middleOf(sizes);
  struct Block {
    std::size_t begin, end;
    double middle;
    std::vector<double> leadings;
  };
  std::vector<Block> blocks;
  std::vector<double> bodyLeadings;  // of the blocks of body size, all one paragraph style
  for (std::size_t begin = 0; begin < lines.size();) {
    std::size_t end = begin + 1;
    while (end < lines.size() && !lines[end].startsBlock) ++end;
    Block block{begin, end, middleOf({sizes.begin() + begin, sizes.begin() + end}),
                proseLeadings(lines, begin, end, pixelSize)};
    if (std::abs(block.middle - body) <= kSameBlock * body) {
      block.middle = body;
      bodyLeadings.insert(bodyLeadings.end(), block.leadings.begin(), block.leadings.end());
    }
    blocks.push_back(std::move(block));
    begin = end;
  }
  const double bodyGiven = enlarged(bodyLeadings, body);
  for (const Block& block : blocks) {
    const double given = block.middle == body ? bodyGiven : enlarged(block.leadings, block.middle);
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (std::abs(sizes[i] - block.middle) <= kSameLine * block.middle) sizes[i] = given;
    }
  }
  return sizes;
}

// Tesseract reads the lines of a page left sideways (its orientation not told) as lines that
// run down or up the raster, their words one below the other. Such a line is given a frame of
// its own, a quarter turn of the raster's, in which it runs left to right as every other line
// does; `toPage` gets the turn from that frame to the raster.
RecognisedLine levelled(const RecognisedLine& line, QPDFMatrix& toPage) {
  const int dx = line.baseX2 - line.baseX1, dy = line.baseY2 - line.baseY1;
  if (std::abs(dy) <= std::abs(dx)) return line;
  // Along the line the raster's (0, s); from the letters' tops to their baseline (-s, 0).
  const int s = dy > 0 ? 1 : -1;
  const auto box = [s](auto& item) {
    const int left = item.left, top = item.top, right = item.right, bottom = item.bottom;
    item.left = std::min(s * top, s * bottom);
    item.right = std::max(s * top, s * bottom);
    item.top = std::min(-s * left, -s * right);
    item.bottom = std::max(-s * left, -s * right);
  };
  RecognisedLine level = line;
  box(level);
  for (RecognisedWord& word : level.words) box(word);
  level.baseX1 = s * line.baseY1;
  level.baseY1 = -s * line.baseX1;
  level.baseX2 = s * line.baseY2;
  level.baseY2 = -s * line.baseX2;
  toPage.concat(QPDFMatrix(0, s, -s, 0, 0, 0));
  return level;
}

}  // namespace

std::string textLayerContent(const std::vector<RecognisedLine>& found, const QPDFMatrix& pixelToPage,
                             InvisibleFont& font, const std::string& fontName) {
  std::vector<RecognisedLine> lines;
  std::vector<QPDFMatrix> toPage(found.size(), pixelToPage);
  for (std::size_t l = 0; l < found.size(); ++l) lines.push_back(levelled(found[l], toPage[l]));
  const double pixelSize = std::sqrt(std::abs(pixelToPage.a * pixelToPage.d - pixelToPage.b * pixelToPage.c));
  const std::vector<double> sizes = lineSizes(lines, pixelSize);
  std::string content;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const RecognisedLine& line = lines[l];
    // The line's pixels to the page, for points and for directions.
    const auto point = [&](double x, double y) {
      double px = 0, py = 0;
      toPage[l].transform(x, y, px, py);
      return std::pair{px, py};
    };
    // Each block in a text object of its own, in the layout's reading order.
    if (l == 0 || line.startsBlock) content += std::string(l == 0 ? "" : "ET\n") + "BT\n3 Tr\n";
    const double size = sizes[l];
    content += fontName + " " + pdfNumber(size) + " Tf\n";
    const double gap = std::max(1.0, 0.15 * size / pixelSize);
    // The line's direction on the page, to the nearest quarter turn: a skewed scan's text is
    // set level along its words (readers put slanted words together into lines badly), each
    // word centred on its own slanted baseline.
    const auto [lx0, ly0] = point(line.left, baselineAt(line, line.left));
    const auto [lx1, ly1] = point(line.right, baselineAt(line, line.right));
    double ux = lx1 - lx0, uy = ly1 - ly0;
    if (std::abs(ux) >= std::abs(uy)) {
      ux = ux < 0 ? -1 : 1;
      uy = 0;
    } else {
      uy = uy < 0 ? -1 : 1;
      ux = 0;
    }
    for (std::size_t w = 0; w < line.words.size(); ++w) {
      const RecognisedWord& word = line.words[w];
      int characters = 0;
      const std::string codes = font.encode(word.text, &characters);
      if (characters == 0) continue;
      // Words stay apart: Tesseract's box of a speckled word may reach into or up to the next
      // one, and readers glue words closer than about a tenth of the font size.
      double right = word.right;
      if (w + 1 < line.words.size()) right = std::min(right, line.words[w + 1].left - gap);
      right = std::max(right, word.left + 1.0);
      const auto clampToLine = [&](double x) {
        return std::clamp(baselineAt(line, x), static_cast<double>(line.top) + 1, static_cast<double>(line.bottom));
      };
      const auto [x0, y0] = point(word.left, clampToLine(word.left));
      const auto [x1, y1] = point(right, clampToLine(right));
      const double width = std::max(pixelSize, (x1 - x0) * ux + (y1 - y0) * uy);
      const double ox = (x0 + x1) / 2 - ux * width / 2, oy = (y0 + y1) / 2 - uy * width / 2;
      const double scale = 100.0 * width / (characters * InvisibleFont::kAdvance * size);
      content += pdfNumber(scale) + " Tz " + pdfNumber(ux) + " " + pdfNumber(uy) + " " + pdfNumber(-uy) + " " +
                 pdfNumber(ux) + " " + pdfNumber(ox) + " " + pdfNumber(oy) + " Tm " + codes + " Tj\n";
      if (w + 1 < line.words.size()) content += font.encode(" ") + " Tj\n";
    }
  }
  if (!content.empty()) content += "ET\n";
  return content;
}

}  // namespace autotallix
