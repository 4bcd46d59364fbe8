// The PDF toolkit: the operations that the conversion and the header stamp call.
//
// One object serves one conversion or one stamp and is released right after. The conversion
// calls `TIFFToPDF`; the stamp calls `NumPages` (which makes that PDF the current input),
// `OpenOutputFile("memory")`, the header settings, `copyform` (every input page copied into the
// output with the header drawn on it, "%p" replaced by the page number counted from 1),
// `ClearHeaderInfo`, `CloseOutputFile`, `closeInputFile` and `SaveMemoryToDisk`, in that order.
// A job that stamps sets the header before `TIFFToPDF`, so that a toolkit able to draw it
// there writes the stamped PDF once (`headerDrawn`).
// The interface is abstract so that a job can be given another toolkit (tests inject one that
// returns the failure codes); `makeBuiltinPdfToolkit` gives the one built on libtiff and qpdf.
// That one converts by itself; the header and the stamp are the PDF editing module's
// (pdf_editing.hpp), loaded when a header is first set or a PDF first opened.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/private_api.hpp"

namespace autotallix {

struct ComponentState;
class FontCatalog;
class PageOverlay;

/// Results of `TIFFToPDF`.
namespace pdf_result {
inline constexpr std::int32_t Success = 1;
inline constexpr std::int32_t InvalidTiff = 97;       // not a TIFF, or a page that cannot be read
inline constexpr std::int32_t OutputNotWritten = 98;  // the PDF cannot be written; `errorText` says why
inline constexpr std::int32_t InputNotOpened = 99;    // the input file cannot be opened
}  // namespace pdf_result

class PdfToolkit {
 public:
  virtual ~PdfToolkit() = default;

  /// Converts every page of the TIFF at `tiffPath` into one page of the PDF at `pdfPath`
  /// (except the pages `leaveOut` names); the PDF appears under its name only when complete.
  /// Returns a `pdf_result` code.
  virtual std::int32_t TIFFToPDF(const std::string& tiffPath, const std::string& pdfPath) = 0;
  /// The TIFF's pages (from 0) that the next `TIFFToPDF` leaves out of the PDF.
  void leaveOut(std::vector<int> pages) { leftOut_ = std::move(pages); }
  const std::vector<int>& pagesLeftOut() const noexcept { return leftOut_; }
  /// What went wrong in the last failed call, in words ("" when there is nothing to say).
  virtual std::string errorText() const = 0;
  /// True when the last `TIFFToPDF` also drew the header that the header settings set before
  /// it on every page: the stamp in the conversion's own pass. A toolkit that cannot (or could
  /// not, say for want of a font) leaves the header to the stamp of the finished file.
  virtual bool headerDrawn() const { return false; }
  /// Has the next `TIFFToPDF` draw `layer` (a job's text layer; null: none) over its pages in
  /// the same pass, beside the header. False when the toolkit cannot: the text layer is then
  /// added to the finished file.
  virtual bool setTextLayer(PageOverlay* layer) {
    (void)layer;
    return false;
  }
  /// What the last call left out without failing, in words (a header's characters that no
  /// font can show); "" when nothing was.
  virtual std::string noticeText() const { return {}; }

  /// Opens the PDF as the current input and returns its page count.
  virtual std::int32_t NumPages(const std::string& pdfPath) = 0;
  /// "memory": the output is held until `SaveMemoryToDisk`.
  virtual std::int32_t OpenOutputFile(const std::string& name) = 0;
  virtual void SetHeaderFont(const std::string& family, const std::string& size) = 0;
  virtual void SetHeaderTextBackground(std::int16_t background) = 0;
  virtual void SetHeaderRotation(std::int16_t degrees) = 0;
  /// The header line drawn at x, y (points from the lower left corner of the page's visible
  /// box) on every copied page; "%p" in `text` stands for the page number.
  virtual void SetHeaderWPgNbr(std::int16_t x, std::int16_t y, const std::string& text,
                               std::int16_t flags) = 0;
  /// Copies all pages of the input into the output, with the header applied.
  virtual std::int32_t copyform(std::int16_t first, std::int16_t last) = 0;
  virtual void ClearHeaderInfo() = 0;
  virtual std::int32_t CloseOutputFile() = 0;
  virtual std::int32_t closeInputFile() = 0;
  /// Writes the output to `path`: under a temporary name beside it, renamed into place.
  virtual std::int32_t SaveMemoryToDisk(const std::string& path) = 0;

 private:
  std::vector<int> leftOut_;
};

/// The built-in toolkit (libtiff; qpdf, fontconfig and HarfBuzz in the PDF editing module),
/// finding the header's font through `fonts` (a catalog of its own when null). Its operations
/// raise a RuntimeError (err::PdfError, or a file error) where a stamp step fails, also when
/// the module cannot be loaded.
std::unique_ptr<PdfToolkit> makeBuiltinPdfToolkit(std::shared_ptr<FontCatalog> fonts = nullptr);
/// The same with the state's font catalog (pdf_editing.hpp's `fontCatalogOf`), taken only
/// when a header or a stamp needs it.
std::unique_ptr<PdfToolkit> makeBuiltinPdfToolkit(ComponentState& state);

/// The `pdf_result` code of a conversion that raised `error`, with `errorText` set to what it
/// says: the error's own number where that is a result code, else InvalidTiff.
AUTOTALLIX_PRIVATE_API std::int32_t conversionFailure(const std::exception& error, std::string& errorText);
/// Converts the TIFF at `tiffPath` into the PDF at `pdfPath` with `overlay` (may be null),
/// leaving out the pages `leftOut`: Success, or `conversionFailure`'s code and text.
AUTOTALLIX_PRIVATE_API std::int32_t convertedOrFailure(const std::string& tiffPath, const std::string& pdfPath,
                                                       PageOverlay* overlay, const std::vector<int>& leftOut,
                                                       std::string& errorText);

/// The toolkit of one conversion or stamp: made by the state's factory, else the built-in one.
/// Raises a RuntimeError when none can be made.
std::unique_ptr<PdfToolkit> makePdfToolkit(ComponentState& state);

}  // namespace autotallix
