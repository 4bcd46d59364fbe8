// Telling a blank page (the back of a one-sided sheet) from a page with something on it.
//
// A page is cut into cells of about a millimetre. A pixel is ink when it differs from the
// paper (the commonest level of a sample of the page) by more than `darkness` levels, or, on a
// colour page, is more colourful than the paper by more than `colourfulness`: the faint, grey
// bleed-through of the other side is neither. A cell is inked when ink covers `cellInk` of
// it, so scattered scanner noise inks none. Inked cells that join an edge within
// `borderDepth` are the dark border of the scanner's lid or the sheet's edge; a round, solid
// mark of a punch hole's size near an edge is a hole. Any other group of inked cells at least
// `smallestMark` long is content: a page number, a short date, a scribble. The page is blank
// when it has none.
//
// The thresholds were tuned on the table of real cases that bench/acquisition/blank_pages.sh
// makes (pages of the manuals under /usr/share/doc rendered at 300 and 200 dpi with
// Ghostscript; scanner noise, punch holes, dark borders and the bleed-through of a real page
// made with ImageMagick; one line, a page number, a date, a signature-like scribble in light
// pencil grey, a small stamp cut or drawn on clean and noisy paper; bi-level, grey and
// colour). On that table the blank pages stay blank with `darkness` up to 1/2 of the value
// below and `cellInk` down to 1/3 of it, and the pages with content keep it with either up to
// twice the value below: the values sit in the middle of that range, on the content's side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/page_image.hpp"

namespace autotallix {

struct BlankPageThresholds {
  int darkness = 48;           // levels (of 255) from the paper's level that make a pixel ink
  int colourfulness = 64;      // levels of chroma (largest less smallest sample) beyond the paper's
  int cellInk = 60;            // thousandths of a cell that ink must cover to ink it
  double smallestMark = 1.5;   // mm: a shorter group of inked cells is a speck
  double borderDepth = 10.0;   // mm from an edge within which a group joined to it is a border
};

/// What the detector found on a page.
struct BlankPageFindings {
  bool blank = true;
  int marks = 0;           // groups of inked cells that are content
  int holes = 0;           // punch holes
  double largestMark = 0;  // mm, the longer side of the largest content
  double largestSpeck = 0; // mm, the longer side of the largest speck left aside
  int paper = 0;           // the paper's grey level (bi-level: 255 white paper, 0 black)
};

class BlankPageDetector {
 public:
  /// Samples `page` for its paper; `page` must outlive the detector and stay unchanged.
  explicit BlankPageDetector(const PageImage& page, const BlankPageThresholds& thresholds = {});
  ~BlankPageDetector();
  BlankPageDetector(const BlankPageDetector&) = delete;
  BlankPageDetector& operator=(const BlankPageDetector&) = delete;

  /// Counts the ink of row `y`, `row` its pixels as the page holds them. May be called from
  /// several threads at once, for any rows in any order; a row given twice counts once.
  void addRow(std::uint32_t y, const std::uint8_t* row) noexcept;
  /// Counts every row not given yet from the page itself.
  void addRemainingRows() noexcept;
  /// The verdict, once every row is counted (after the threads that gave rows have ended).
  BlankPageFindings findings() const;

 private:
  struct Layout;
  void countRow(std::uint32_t y, const std::uint8_t* row) noexcept;

  const PageImage& page_;
  BlankPageThresholds thresholds_;
  std::unique_ptr<Layout> layout_;
  std::vector<std::uint8_t> rowInk_;  // per row and cell: ink pixels of that row in the cell
  std::vector<std::uint8_t> rowHasInk_;  // per row: 0 when the row holds no ink at all
  std::unique_ptr<std::atomic<bool>[]> counted_;
};

/// The whole page examined at once.
BlankPageFindings findBlankPage(const PageImage& page, const BlankPageThresholds& thresholds = {});

}  // namespace autotallix
