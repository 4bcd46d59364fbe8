// The text layer's work itself, with Tesseract and the workers' team: the part of
// `addTextLayer` that lies in the text recognition module (see text_layer_module.hpp).
#pragma once

#include <string>

#include "ocr/text_layer_writer.hpp"

namespace autotallix {

/// What `addTextLayer` does once the languages are checked, raising the same errors.
TextLayerResult writeTextLayer(const std::string& pdfPath, const TextLayerOptions& options);

}  // namespace autotallix
