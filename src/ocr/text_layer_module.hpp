// What the text recognition module offers the component: the text layer of a PDF. The module
// (libautotallix_ocr.so) holds Tesseract, its many libraries and the OpenMP runtime, so it is
// loaded with dlopen only when a text layer is asked for: silent jobs without one, the stamp
// and the rest of the command line never load them. Its one entry point hands out an object of
// this interface; no exception crosses it.
#pragma once

#include <string>

#include "ocr/text_layer_writer.hpp"

namespace autotallix {

/// A fault raised within the module: its error number (0: none) and description.
struct ModuleFault {
  int number = 0;
  std::string description;
};

class TextLayerModule {
 public:
  virtual ~TextLayerModule() = default;

  /// `addTextLayer`; what it would raise comes back in `fault` instead (the result is then
  /// empty).
  virtual TextLayerResult addTextLayer(const std::string& pdfPath, const TextLayerOptions& options,
                                       ModuleFault& fault) = 0;

  /// Loads the languages ("eng", "deu+eng", or none) as a text layer would, with the
  /// orientation model when `orientationNeeded`, and nothing else; what that raises (a
  /// language or the model not installed) comes back in `fault`.
  virtual void checkLanguages(const std::string& languages, bool orientationNeeded, ModuleFault& fault) = 0;
};

/// The entry point's name and type.
inline constexpr const char* kTextLayerEntryPoint = "autotallix_text_layer";
using TextLayerEntryPoint = TextLayerModule* (*)();

/// The module's object; raises a RuntimeError (err::OcrError) naming the file looked for when
/// the module cannot be loaded. The module is $AUTOTALLIX_OCR_MODULE (a file), else
/// "autotallix/libautotallix_ocr.so" beside the loaded library (see core/module_loader.hpp).
TextLayerModule& loadTextLayerModule();

}  // namespace autotallix
