// The PDF editing module's entry point: the one symbol libautotallix_pdf.so exports.
#include "ocr/text_layer_overlay.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/pdf_editing.hpp"
#include "pdf/stamping_toolkit.hpp"

namespace autotallix {
namespace {

// Holds no data of its own: what a call works on comes in as an argument or goes out as a new
// object, so one instance can serve the whole process.
class ModulePdfEditing final : public PdfEditing {
 public:
  std::unique_ptr<PdfToolkit> stampingToolkit(std::shared_ptr<FontCatalog> fonts) override {
    return makeStampingPdfToolkit(std::move(fonts));
  }
  std::shared_ptr<FontCatalog> fontCatalog() override { return std::make_shared<FontCatalog>(); }
  void prepareFont(FontCatalog& fonts, const std::string& family) override { fonts.prepare(family); }
  std::unique_ptr<PageOverlay> textLayerOverlay(std::map<int, PageRecognition> pages, bool turn,
                                                bool straighten) override {
    return std::make_unique<TextLayerOverlay>(std::move(pages), turn, straighten);
  }
  bool textLayerDrawn(const PageOverlay& overlay) override {
    // The cast is unchecked, so an overlay of another class here is undefined behaviour.
    return static_cast<const TextLayerOverlay&>(overlay).written();
  }
};

}  // namespace
}  // namespace autotallix

// C linkage keeps the name unmangled, so that it matches the string in kPdfEditingEntryPoint.
extern "C" __attribute__((visibility("default"))) autotallix::PdfEditing* autotallix_pdf_editing() {
  // The module keeps ownership: callers must not delete the pointer.
  static autotallix::ModulePdfEditing module;
  return &module;
}
