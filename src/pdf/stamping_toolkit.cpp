// The toolkit of the PDF editing module: the conversion with the header in its pass
// (tiff_to_pdf with a HeaderOverlay), the stamp of a finished file by PdfStamper.
#include "pdf/stamping_toolkit.hpp"

#include <cstdio>
#include <optional>

#include "core/error.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/header_overlay.hpp"
#include "pdf/overlay_stack.hpp"
#include "pdf/pdf_stamper.hpp"
#include "pdf/tiff_to_pdf.hpp"
#include "pdf/utf8.hpp"

namespace autotallix {

namespace {

// What the operator learns of a header's characters that no font has: drawn as boxes.
std::string missingNotice(const std::u32string& missing) {
  if (missing.empty()) return {};
  std::string shown;
  char code[16];
  for (const char32_t cp : missing) {
    // The code is padded to four digits and grows when it needs more: 0xE9 gives U+00E9 and
    // 0x1F600 gives U+1F600. Even eight hex digits with the prefix and the final null take 11 of
    // the 16 bytes.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    if (!shown.empty()) shown += ", ";
    shown += code;
    shown += " \"";
    appendUtf8(shown, cp);
    shown += "\"";
  }
  return "No installed font has these characters of the header; they show as boxes: " + shown;
}

// Two paths share header_ and the fonts. TIFFToPDF draws the header while converting and reports
// through a result code. The stamp of a finished file runs NumPages, OpenOutputFile, the header
// setters, copyform and CloseOutputFile in that order, and its errors are thrown.
class StampingPdfToolkit final : public PdfToolkit {
 public:
  explicit StampingPdfToolkit(std::shared_ptr<FontCatalog> fonts) : fonts_(std::move(fonts)) {}

  std::int32_t TIFFToPDF(const std::string& tiffPath, const std::string& pdfPath) override {
    errorText_.clear();
    noticeText_.clear();
    headerDrawn_ = false;
    // header_ becomes enabled only in SetHeaderWPgNbr, so without that call the conversion runs
    // with at most the text layer.
    if (!header_.enabled) return convertedOrFailure(tiffPath, pdfPath, textLayer_, pagesLeftOut(), errorText_);
    try {
      HeaderOverlay header(header_, *fonts_);
      if (textLayer_ == nullptr) {
        convertTiffToPdf(tiffPath, pdfPath, {}, &header, pagesLeftOut());
      } else {
        OverlayStack both({&header, textLayer_});
        convertTiffToPdf(tiffPath, pdfPath, {}, &both, pagesLeftOut());
      }
      // A header that could not be drawn does not fail the conversion: the result is still
      // Success, and the caller learns of it from headerDrawn() and errorText().
      headerDrawn_ = header.failure().empty();
      errorText_ = header.failure();
      noticeText_ = missingNotice(header.missingCharacters());
      return pdf_result::Success;
    } catch (const std::exception& error) {
      return conversionFailure(error, errorText_);
    }
  }

  bool setTextLayer(PageOverlay* layer) override {
    textLayer_ = layer;
    return true;
  }

  std::string errorText() const override { return errorText_; }
  bool headerDrawn() const override { return headerDrawn_; }
  std::string noticeText() const override { return noticeText_; }

  std::int32_t NumPages(const std::string& pdfPath) override {
    // The old input goes first, so if opening the new one throws, none is left and copyform
    // refuses to run instead of stamping the previous file.
    input_.reset();
    input_ = std::make_unique<PdfStamper>(pdfPath);
    return input_->pageCount();
  }

  std::int32_t OpenOutputFile(const std::string& name) override {
    outputName_ = name;
    output_.reset();
    return 1;
  }

  void SetHeaderFont(const std::string& family, const std::string& size) override {
    header_.fontFamily = family;
    try {
      // std::stod reads a leading number and throws when there is none or it is out of range; both
      // cases become the one TypeMismatch error.
      header_.fontSize = std::stod(size);
    } catch (const std::exception&) {
      throw RuntimeError(err::TypeMismatch, "Header font size \"" + size + "\" is not a number");
    }
  }
  void SetHeaderTextBackground(std::int16_t background) override { header_.background = background; }
  void SetHeaderRotation(std::int16_t degrees) override { header_.rotation = degrees; }
  void SetHeaderWPgNbr(std::int16_t x, std::int16_t y, const std::string& text, std::int16_t) override {
    header_.x = x;
    header_.y = y;
    header_.text = text;
    header_.enabled = true;
  }

  std::int32_t copyform(std::int16_t, std::int16_t) override {
    if (!input_) throw RuntimeError(err::PdfError, "No input PDF is open");
    if (outputName_.empty()) throw RuntimeError(err::PdfError, "No output is open");
    // The settings are taken as they stand at this call, so the font, position and text must be
    // set before it.
    input_->stampPages(header_, *fonts_);
    noticeText_ = missingNotice(input_->missingCharacters());
    return 1;
  }

  void ClearHeaderInfo() override { header_ = HeaderSettings{}; }

  std::int32_t CloseOutputFile() override {
    if (!input_) throw RuntimeError(err::PdfError, "No input PDF is open");
    output_ = input_->finish();
    // The name "memory" keeps the finished update in output_ for SaveMemoryToDisk; under another
    // name it is written at once and dropped.
    if (outputName_ != "memory") {
      saveUpdatedPdf(*output_, outputName_);
      output_.reset();
    }
    return 1;
  }

  std::int32_t closeInputFile() override {
    input_.reset();
    return 1;
  }

  std::int32_t SaveMemoryToDisk(const std::string& path) override {
    if (!output_) throw RuntimeError(err::PdfError, "No output is held in memory");
    // output_ stays held after the save, so it can be written to a further path until
    // OpenOutputFile or the next CloseOutputFile replaces it.
    saveUpdatedPdf(*output_, path);
    return 1;
  }

 private:
  std::shared_ptr<FontCatalog> fonts_;
  std::string errorText_;
  bool headerDrawn_ = false;
  std::string noticeText_;
  std::unique_ptr<PdfStamper> input_;
  std::string outputName_;
  HeaderSettings header_;
  // Not owned: the layer must outlive each TIFFToPDF call made while it is set. Null means no text
  // layer.
  PageOverlay* textLayer_ = nullptr;
  std::optional<UpdatedPdf> output_;
};

}  // namespace

std::unique_ptr<PdfToolkit> makeStampingPdfToolkit(std::shared_ptr<FontCatalog> fonts) {
  return std::make_unique<StampingPdfToolkit>(std::move(fonts));
}

}  // namespace autotallix
