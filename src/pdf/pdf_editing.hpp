// The PDF editing module: the header stamp, updates of finished PDFs, the header's fonts and
// the text layer drawn in a conversion's pass, that is all the code that needs qpdf, fontconfig
// and HarfBuzz (and, behind them, GnuTLS, FreeType, GLib and a dozen more libraries). Loading
// and binding those took most of a process's start, so the module (libautotallix_pdf.so, in
// the folder "autotallix" beside the library, as the other modules) is loaded with dlopen the
// first time one of them is needed: a job that neither stamps nor makes a text layer, the
// conversion of a TIFF and the commands that touch no PDF never load it. Its one entry point
// hands out an object of this interface; a failure inside raises a RuntimeError, as the same
// code did when it was linked in.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace autotallix {

struct ComponentState;
class FontCatalog;
class PageOverlay;
class PdfToolkit;
struct PageRecognition;

class PdfEditing {
 public:
  virtual ~PdfEditing() = default;

  /// The toolkit that converts with the header drawn in the conversion's pass and stamps
  /// finished PDFs, finding the header's fonts through `fonts`.
  virtual std::unique_ptr<PdfToolkit> stampingToolkit(std::shared_ptr<FontCatalog> fonts) = 0;
  /// A catalog of the installed fonts, empty until a family is asked for.
  virtual std::shared_ptr<FontCatalog> fontCatalog() = 0;
  /// Looks `family` up in `fonts` and loads its first face, ahead of a header that needs it.
  virtual void prepareFont(FontCatalog& fonts, const std::string& family) = 0;
  /// The text layer of a conversion's pass (ocr/text_layer_overlay.hpp): the words of `pages`
  /// by TIFF page, the pages shown upright with `turn` and straight with `straighten`.
  virtual std::unique_ptr<PageOverlay> textLayerOverlay(std::map<int, PageRecognition> pages, bool turn,
                                                        bool straighten) = 0;
  /// Whether a conversion drew `overlay` (one `textLayerOverlay` made): its pages then carry
  /// their words and are shown as asked.
  virtual bool textLayerDrawn(const PageOverlay& overlay) = 0;
};

using PdfEditingEntryPoint = PdfEditing* (*)();
inline constexpr const char* kPdfEditingEntryPoint = "autotallix_pdf_editing";

/// The module, loaded on the first call (the file named by AUTOTALLIX_PDF_MODULE when that is
/// set). Raises a RuntimeError (err::PdfError) that names the file when it cannot be loaded;
/// the next call looks again.
PdfEditing& loadPdfEditing();

/// The state's font catalog, made by the module on first use (which loads it).
std::shared_ptr<FontCatalog> fontCatalogOf(ComponentState& state);

}  // namespace autotallix
