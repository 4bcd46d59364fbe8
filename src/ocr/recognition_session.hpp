// The module's recognition session (text_layer_module.hpp): a job's pages recognised as they
// are scanned.
#pragma once

#include <memory>

#include "ocr/text_layer_module.hpp"

namespace autotallix {

/// A session as `TextLayerModule::openSession` describes it. Raises what making its first
/// worker raises (no thread).
std::unique_ptr<RecognitionSession> openRecognitionSession(const TextLayerOptions& options);

}  // namespace autotallix
