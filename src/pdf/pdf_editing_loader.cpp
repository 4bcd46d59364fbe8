#include <mutex>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/module_loader.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/pdf_editing.hpp"

namespace autotallix {

PdfEditing& loadPdfEditing() {
  return loadedModule<PdfEditing>("libautotallix_pdf.so", "AUTOTALLIX_PDF_MODULE", kPdfEditingEntryPoint,
                                  "The PDF editing module", err::PdfError);
}

std::shared_ptr<FontCatalog> fontCatalogOf(ComponentState& state) {
  std::lock_guard lock(state.fontsMutex);
  if (!state.fonts) state.fonts = loadPdfEditing().fontCatalog();
  return state.fonts;
}

}  // namespace autotallix
