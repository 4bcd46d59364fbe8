// Drawing a header line on every page of an existing PDF.
//
// `PdfStamper` opens the PDF, adds to each page one text line (the header's "%p" replaced by
// the page number), and gives back the result as an incremental update: only the new objects
// (font, text streams) and the changed page dictionaries, appended after the file's own bytes,
// so the page images are neither read nor rewritten. A file that an update cannot safely extend
// (encrypted, repaired on reading, or with a cross-reference stream) is written out whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace autotallix {

/// The header's settings as the toolkit calls set them.
struct HeaderSettings {
  std::string fontFamily = "Arial";
  double fontSize = 8;
  int background = 0;
  int rotation = 0;  // degrees, counter-clockwise
  double x = 0, y = 0;  // points from the lower left corner of the page's visible box
  std::string text;     // "%p" stands for the page number
  bool enabled = false;
};

/// The stamped PDF: the bytes of `basePath` (when not empty) followed by `bytes`.
struct StampedPdf {
  std::string basePath;
  std::uint64_t baseSize = 0;
  std::string bytes;
};

class PdfStamper {
 public:
  /// Opens the PDF. Raises a RuntimeError (err::PdfError) when it cannot be read.
  explicit PdfStamper(const std::string& pdfPath);
  ~PdfStamper();
  PdfStamper(const PdfStamper&) = delete;
  PdfStamper& operator=(const PdfStamper&) = delete;

  int pageCount() const;
  /// Adds the header to every page (nothing when the header is not enabled).
  void stampPages(const HeaderSettings& header);
  /// The result. Raises a RuntimeError (err::PdfError).
  StampedPdf finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Writes the stamped PDF to `path` under a temporary name and renames it into place. Raises a
/// RuntimeError (a file error, or err::PdfError when the base file changed meanwhile).
void saveStampedPdf(const StampedPdf& pdf, const std::string& path);

}  // namespace autotallix
