#include <mutex>

#include "core/error.hpp"
#include "core/module_loader.hpp"
#include "ocr/text_layer_module.hpp"

namespace autotallix {

TextLayerModule& loadTextLayerModule() {
  // Process-wide like the libraries the module brings, and never unloaded; a module that
  // cannot be loaded is looked for again on the next call (it may have been installed since).
  static std::mutex mutex;
  static TextLayerModule* module = nullptr;
  const std::lock_guard lock(mutex);
  if (module != nullptr) return *module;
  std::string whyNot;
  const std::string path = modulePath("libautotallix_ocr.so", "AUTOTALLIX_OCR_MODULE");
  auto entry = reinterpret_cast<TextLayerEntryPoint>(
      openModuleEntry(path, kTextLayerEntryPoint, "The text recognition module", &whyNot));
  if (entry != nullptr && (module = entry()) == nullptr) whyNot = "The text recognition module " + path + " gave no engine";
  if (module == nullptr) throw RuntimeError(err::OcrError, whyNot);
  return *module;
}

}  // namespace autotallix
