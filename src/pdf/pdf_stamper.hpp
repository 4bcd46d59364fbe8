// Drawing a header line on every page of an existing PDF.
//
// `PdfStamper` opens the PDF, adds to each page one text line (the header's "%p" replaced by
// the page number), marked as a pagination artifact, and gives back the result as an update
// of the file (`PdfUpdate`): the page images are neither read nor rewritten. The pages are
// taken one at a time where the page tree allows it, so that memory does not grow with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdf/pdf_update.hpp"

namespace autotallix {

class FontCatalog;

/// The header's settings as the toolkit calls set them.
struct HeaderSettings {
  std::string fontFamily = "Arial";
  double fontSize = 8;
  int background = 0;
  int rotation = 0;  // degrees, counter-clockwise
  double x = 0, y = 0;  // points from the lower left corner of the visible box, as the page is shown
  std::string text;     // "%p" stands for the page number
  bool enabled = false;
};

class PdfStamper {
 public:
  /// Opens the PDF. Raises a RuntimeError (err::PdfError) when it cannot be read.
  explicit PdfStamper(const std::string& pdfPath);
  ~PdfStamper();
  PdfStamper(const PdfStamper&) = delete;
  PdfStamper& operator=(const PdfStamper&) = delete;

  int pageCount() const;
  /// Adds the header to every page (nothing when the header is not enabled), in a font found
  /// through `fonts`. A count of the pages in the header's text ("%p/" and `pageCount`) is
  /// corrected when the file holds other pages than its page tree counts.
  void stampPages(const HeaderSettings& header, FontCatalog& fonts);
  /// The header's characters that no installed font has a glyph for (drawn as boxes).
  const std::u32string& missingCharacters() const noexcept;
  /// The result. Raises a RuntimeError (err::PdfError).
  UpdatedPdf finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix
