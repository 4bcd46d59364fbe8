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
// The thresholds were tuned on the table of real cases that tests/acquisition/blank_page_cases.sh
// makes (pages of the libtasn1 manual under /usr/share/doc rendered at 300 dpi with
// Ghostscript; scanner noise, punch holes on a black lid, dark edges and the bleed-through of a
// real page made with ImageMagick; one line, a page number, a date, a scribble in ink and in
// light pencil, a small stamp, a whole page; bi-level, grey and colour, some at 200 dpi), which
// bench/acquisition/blank_page_bench.cpp judges with each threshold scaled up and down. Every
// case is judged right with `darkness` from 0.85 to 1.2 times the value below (41 to 58
// levels): lower, the strongest bleed-through (some 42 levels below the paper) counts as ink;
// higher, the lightest pencil (some 60 levels below it) is lost. The two lie that close, so
// the value sits between them, nearer the bleed-through: a page with show-through kept is an
// extra page, a page of pencil lost is lost data. `cellInk` judges every case right from 1/4 to
// 4 times its value; `smallestMark` is shorter than the shortest content (a page number, 3 mm).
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
