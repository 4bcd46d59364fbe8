// Converting a multi-page TIFF into a PDF, losslessly and one page at a time.
//
// Every TIFF page becomes one PDF page whose size follows the page's resolution (72 dpi when
// the page gives none). Per page, `planImage` chooses the filter; then the strips or tiles are
// either copied into image streams as they are (each piece its own image, drawn in its band)
// or the page's samples are re-encoded with Flate as they are decoded (alpha into a soft
// mask). The page is turned as its Orientation tag says. The PDF is written front to back as
// the pages are read, so memory holds a strip or a band of rows, under a temporary name beside
// `pdfPath` that is renamed into place when complete.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/private_api.hpp"
#include "pdf/conversion_limits.hpp"
#include "pdf/image_plan.hpp"
#include "pdf/page_layout.hpp"
#include "pdf/upright_placement.hpp"

namespace autotallix {

class PdfFileWriter;

/// Something drawn over every page as the conversion writes it: the header line and the text
/// layer in the conversion's own pass (header_overlay.hpp, ocr/text_layer_overlay.hpp); and
/// how each page is shown, upright and straight. The conversion itself knows no more of it
/// than this, so it builds with no PDF library.
class PageOverlay {
 public:
  virtual ~PageOverlay() = default;
  /// Writes the objects that the pages' drawings share (their fonts) into `out`, once, before
  /// the first page, and sets `fonts` to the entries of the pages' /Font resources (empty when
  /// they use none). False when the overlay cannot be drawn: the pages are then written
  /// without it, and shown as they lie.
  virtual bool writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) = 0;
  /// How the page that shows TIFF page `tiffPage` (from 0), laid out by `layout`, is shown:
  /// the page's /Rotate, which turns all of it, and the matrix set around the page's own
  /// drawing (its image), which an overlay that draws on the image applies to its drawing too.
  /// The default shows the page as it is laid out.
  virtual UprightPlacement placement(std::size_t tiffPage, const PageLayout& layout) {
    (void)tiffPage;
    (void)layout;
    return {};
  }
  /// The drawing over page `index` (from 0, as the PDF counts its pages), which shows TIFF page
  /// `tiffPage` (from 0), in the page's default user space; `layout` says where the page's
  /// image lies on it.
  virtual std::string draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) = 0;
};

/// Converts; raises a RuntimeError numbered with the toolkit's result code (97 not a readable
/// TIFF, a page that cannot be read, or past the limits; 98 the PDF cannot be written, also
/// when it would replace the TIFF itself; 99 the input cannot be opened) and saying why. With
/// `overlay`, every page carries its drawing, the pages counted as the PDF has them. The TIFF's
/// pages (from 0) in `leaveOut` are not written.
AUTOTALLIX_PRIVATE_API void convertTiffToPdf(const std::string& tiffPath, const std::string& pdfPath, const ConversionLimits& limits = {},
                      PageOverlay* overlay = nullptr, const std::vector<int>& leaveOut = {});

/// The plan of every page of a TIFF (what the conversion would do), for inspection.
std::vector<ImagePlan> planTiff(const std::string& tiffPath);

}  // namespace autotallix
