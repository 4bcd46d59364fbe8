/*
 * Opens the recognition library through the shared module loader, whose failures are to carry the
 * text recognition error number.
 */
#include "core/error.hpp"
#include "core/module_loader.hpp"
#include "ocr/text_layer_module.hpp"

namespace autotallix {

TextLayerModule& loadTextLayerModule() {
  return loadedModule<TextLayerModule>("libautotallix_ocr.so", "AUTOTALLIX_OCR_MODULE", kTextLayerEntryPoint,
                                       "The text recognition module", err::OcrError);
}

}  // namespace autotallix
