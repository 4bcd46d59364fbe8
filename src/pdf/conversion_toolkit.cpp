// The built-in toolkit as the component holds it: the conversion by tiff_to_pdf here, and
// everything that needs a header or a finished PDF passed on to the PDF editing module's
// toolkit, made the first time one of those is asked for. A job that does not stamp so never
// loads the module.
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "pdf/pdf_editing.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace autotallix {

// Turns an exception into the result code of the toolkit's calls and leaves its message in
// errorText. A RuntimeError gives its description, any other exception its what().
std::int32_t conversionFailure(const std::exception& error, std::string& errorText) {
  if (const auto* numbered = dynamic_cast<const RuntimeError*>(&error)) {
    errorText = numbered->description();
    const int code = numbered->number();
    // Just these two numbers pass through unchanged; a RuntimeError with another number, such as
    // err::PdfError, comes out as InvalidTiff, with its description still telling the cause.
    return code == pdf_result::InputNotOpened || code == pdf_result::OutputNotWritten ? code : pdf_result::InvalidTiff;
  }
  errorText = error.what();
  return pdf_result::InvalidTiff;
}

// Runs the conversion under the default ConversionLimits and keeps exceptions derived from
// std::exception from reaching the caller: they come back as a result code and a text.
std::int32_t convertedOrFailure(const std::string& tiffPath, const std::string& pdfPath, PageOverlay* overlay,
                                const std::vector<int>& leftOut, std::string& errorText) {
  // Cleared first, so that a success does not leave the message of an earlier failure behind.
  errorText.clear();
  try {
    convertTiffToPdf(tiffPath, pdfPath, {}, overlay, leftOut);
    return pdf_result::Success;
  } catch (const std::exception& error) {
    return conversionFailure(error, errorText);
  }
}

namespace {

// Works in two states. While stamping_ is null, conversions run here and errors are kept in
// errorText_; once a header or PDF call has made stamping_, conversions, errors and notices all
// come from it, for the rest of this object's life.
class ConversionToolkit final : public PdfToolkit {
 public:
  /// `fonts` gives the catalog of the header's fonts when the module's toolkit is made (null:
  /// a catalog of its own).
  explicit ConversionToolkit(std::function<std::shared_ptr<FontCatalog>()> fonts) : fonts_(std::move(fonts)) {}

  std::int32_t TIFFToPDF(const std::string& tiffPath, const std::string& pdfPath) override {
    if (stamping_) {
      // The left-out pages and the text layer are kept on this side, since they may be set before
      // or after stamping_ is made; handing both over before each conversion keeps the two
      // toolkits in step.
      stamping_->leaveOut(pagesLeftOut());
      stamping_->setTextLayer(textLayer_);
      return stamping_->TIFFToPDF(tiffPath, pdfPath);
    }
    return convertedOrFailure(tiffPath, pdfPath, textLayer_, pagesLeftOut(), errorText_);
  }

  bool setTextLayer(PageOverlay* layer) override {
    // Only the pointer is kept, so the layer must stay alive until the conversions that use it are
    // done. Null takes the layer away.
    textLayer_ = layer;
    return true;
  }
  std::string errorText() const override { return stamping_ ? stamping_->errorText() : errorText_; }
  bool headerDrawn() const override { return stamping_ && stamping_->headerDrawn(); }
  std::string noticeText() const override { return stamping_ ? stamping_->noticeText() : std::string(); }

  std::int32_t NumPages(const std::string& pdfPath) override { return stamping().NumPages(pdfPath); }
  std::int32_t OpenOutputFile(const std::string& name) override { return stamping().OpenOutputFile(name); }
  void SetHeaderFont(const std::string& family, const std::string& size) override {
    stamping().SetHeaderFont(family, size);
  }
  void SetHeaderTextBackground(std::int16_t background) override { stamping().SetHeaderTextBackground(background); }
  void SetHeaderRotation(std::int16_t degrees) override { stamping().SetHeaderRotation(degrees); }
  void SetHeaderWPgNbr(std::int16_t x, std::int16_t y, const std::string& text, std::int16_t flags) override {
    stamping().SetHeaderWPgNbr(x, y, text, flags);
  }
  std::int32_t copyform(std::int16_t first, std::int16_t last) override { return stamping().copyform(first, last); }
  void ClearHeaderInfo() override {
    // Without a stamping toolkit no header has been set, so there is nothing to clear and no
    // reason to load the module.
    if (stamping_) stamping_->ClearHeaderInfo();
  }
  std::int32_t CloseOutputFile() override { return stamping().CloseOutputFile(); }
  // Answers 1 by itself when no stamping toolkit was made, again without loading the module.
  std::int32_t closeInputFile() override { return stamping_ ? stamping_->closeInputFile() : 1; }
  std::int32_t SaveMemoryToDisk(const std::string& path) override { return stamping().SaveMemoryToDisk(path); }

 private:
  // Makes the stamping toolkit on the first call and returns the same one afterwards. If loading
  // throws, stamping_ stays null and the next call tries again.
  PdfToolkit& stamping() {
    if (!stamping_) {
      PdfEditing& module = loadPdfEditing();
      // The one place where fonts_ is called, so a job that only converts never asks for a font
      // catalog.
      stamping_ = module.stampingToolkit(fonts_ ? fonts_() : module.fontCatalog());
    }
    return *stamping_;
  }

  std::function<std::shared_ptr<FontCatalog>()> fonts_;
  std::string errorText_;
  PageOverlay* textLayer_ = nullptr;
  std::unique_ptr<PdfToolkit> stamping_;
};

}  // namespace

std::unique_ptr<PdfToolkit> makeBuiltinPdfToolkit(std::shared_ptr<FontCatalog> fonts) {
  // A null pointer gives an empty std::function, which stamping() tests before it falls back on
  // the module's catalog.
  if (!fonts) return std::make_unique<ConversionToolkit>(nullptr);
  // The lambda holds its own share of the catalog, which therefore lives at least as long as the
  // toolkit.
  return std::make_unique<ConversionToolkit>([fonts] { return fonts; });
}

std::unique_ptr<PdfToolkit> makeBuiltinPdfToolkit(ComponentState& state) {
  // The state is held by reference and asked for its catalog only when stamping starts, so it must
  // outlive that moment.
  return std::make_unique<ConversionToolkit>([&state] { return fontCatalogOf(state); });
}

}  // namespace autotallix
