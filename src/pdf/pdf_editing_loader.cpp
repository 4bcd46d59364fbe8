/*
 * Loads the PDF editing module once per process and hands out the object its entry point returns;
 * fontCatalogOf builds a state's catalog on it, under that state's own mutex.
 */
#include <mutex>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/module_loader.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/pdf_editing.hpp"

namespace autotallix {

PdfEditing& loadPdfEditing() {
  // Process-wide like the libraries the module brings, and never unloaded.
  static std::mutex mutex;
  static PdfEditing* module = nullptr;
  const std::lock_guard lock(mutex);
  if (module != nullptr) return *module;
  std::string whyNot;
  const std::string path = modulePath("libautotallix_pdf.so", "AUTOTALLIX_PDF_MODULE");
  auto entry = reinterpret_cast<PdfEditingEntryPoint>(
      openModuleEntry(path, kPdfEditingEntryPoint, "The PDF editing module", &whyNot));
  if (entry != nullptr && (module = entry()) == nullptr) whyNot = "The PDF editing module " + path + " gave nothing";
  if (module == nullptr) throw RuntimeError(err::PdfError, whyNot);
  return *module;
}

std::shared_ptr<FontCatalog> fontCatalogOf(ComponentState& state) {
  // Held over the module load too, so two threads asking at once share one catalog. A throw leaves
  // state.fonts empty for a later try.
  std::lock_guard lock(state.fontsMutex);
  if (!state.fonts) state.fonts = loadPdfEditing().fontCatalog();
  return state.fonts;
}

}  // namespace autotallix
