#include "pdf/page_layout.hpp"

#include <cmath>

#include "core/error.hpp"
#include "pdf/conversion_limits.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_toolkit.hpp"

namespace autotallix {

namespace {

constexpr double kDefaultDpi = 72.0;

std::string matrixText(const PdfMatrix& m) {
  return pdfNumber(m[0]) + " " + pdfNumber(m[1]) + " " + pdfNumber(m[2]) + " " + pdfNumber(m[3]) + " " +
         pdfNumber(m[4]) + " " + pdfNumber(m[5]) + " cm\n";
}

}  // namespace

PageLayout layOutPage(const TiffPage& page, int index) {
  PageLayout layout;
  const double pointsPerColumn = 72.0 / (page.xDpi > 0 ? page.xDpi : kDefaultDpi);
  const double pointsPerRow = 72.0 / (page.yDpi > 0 ? page.yDpi : kDefaultDpi);
  const double storedWidth = page.width * pointsPerColumn, storedHeight = page.height * pointsPerRow;
  const double largest = std::max(storedWidth, storedHeight);
  if (!(largest <= kMaxPdfPageUnits * kMaxPdfUserUnit)) {
    throw RuntimeError(pdf_result::InvalidTiff,
                       "Page " + std::to_string(index + 1) + " is " + pdfNumber(storedWidth / 72) + " x " +
                           pdfNumber(storedHeight / 72) + " inches, larger than the largest PDF page (" +
                           pdfNumber(kMaxPdfPageUnits * kMaxPdfUserUnit / 72) + " inches a side)");
  }
  // Whole points per unit keep the page's numbers readable.
  if (largest > kMaxPdfPageUnits) layout.userUnit = std::ceil(largest / kMaxPdfPageUnits);
  layout.unitsPerColumn = pointsPerColumn / layout.userUnit;
  layout.unitsPerRow = pointsPerRow / layout.userUnit;
  const double w = page.width * layout.unitsPerColumn, h = page.height * layout.unitsPerRow;
  layout.imageWidth = w;
  layout.imageHeight = h;
  const bool turned = page.orientation >= 5;  // row 0 shown as a column
  layout.width = turned ? h : w;
  layout.height = turned ? w : h;
  // Stored space (u right along a row, v up, row 0 at the top) onto the page as shown.
  switch (page.orientation) {
    case 2: layout.storedToPage = {-1, 0, 0, 1, w, 0}; break;   // row 0 top, column 0 right
    case 3: layout.storedToPage = {-1, 0, 0, -1, w, h}; break;  // row 0 bottom, column 0 right
    case 4: layout.storedToPage = {1, 0, 0, -1, 0, h}; break;   // row 0 bottom, column 0 left
    case 5: layout.storedToPage = {0, -1, -1, 0, h, w}; break;  // row 0 left, column 0 top
    case 6: layout.storedToPage = {0, -1, 1, 0, 0, w}; break;   // row 0 right, column 0 top
    case 7: layout.storedToPage = {0, 1, 1, 0, 0, 0}; break;    // row 0 right, column 0 bottom
    case 8: layout.storedToPage = {0, 1, -1, 0, h, 0}; break;   // row 0 left, column 0 bottom
    default: break;
  }
  if (layout.storedToPage != kIdentityMatrix) layout.matrix = matrixText(layout.storedToPage);
  return layout;
}

}  // namespace autotallix
