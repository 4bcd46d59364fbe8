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

#include <string>
#include <vector>

#include "pdf/conversion_limits.hpp"
#include "pdf/image_plan.hpp"
#include "pdf/pdf_stamper.hpp"

namespace autotallix {

class FontCatalog;

/// A header line to draw on every page as the page is written: the stamp in the conversion's
/// own pass, drawn as the stamp of a finished file draws it (header_drawing.hpp).
struct ConversionHeader {
  HeaderSettings settings;     // "%p" in the text stands for the page number
  FontCatalog* fonts = nullptr;
  std::string failure;         // set when the header could not be drawn (no font): the PDF has none
  std::u32string missing;      // characters no installed font has, drawn as boxes
};

/// Converts; raises a RuntimeError numbered with the toolkit's result code (97 not a readable
/// TIFF, a page that cannot be read, or past the limits; 98 the PDF cannot be written, also
/// when it would replace the TIFF itself; 99 the input cannot be opened) and saying why. With
/// `header`, every page carries its line.
void convertTiffToPdf(const std::string& tiffPath, const std::string& pdfPath, const ConversionLimits& limits = {},
                      ConversionHeader* header = nullptr);

/// The plan of every page of a TIFF (what the conversion would do), for inspection.
std::vector<ImagePlan> planTiff(const std::string& tiffPath);

}  // namespace autotallix
