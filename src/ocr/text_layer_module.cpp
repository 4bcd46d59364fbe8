// The text recognition module's entry point (built into libautotallix_ocr.so only).
#include "ocr/text_layer_module.hpp"

#include <exception>

#include "core/error.hpp"
#include "ocr/recogniser.hpp"
#include "ocr/recognition_session.hpp"
#include "ocr/text_layer_engine.hpp"

namespace autotallix {
namespace {

// Runs `work`; what it raises becomes `fault`, so that no exception crosses the module's edge.
template <typename Work>
void faultsCaught(ModuleFault& fault, Work&& work) {
  // `fault` is written only when something is thrown, so the caller passes a fresh one and reads
  // its number 0 as success.
  try {
    work();
  } catch (const RuntimeError& error) {
    fault = {error.number(), error.description()};
  } catch (const std::exception& error) {
    // Only a RuntimeError brings a number of its own; other exceptions take the general
    // recognition error.
    fault = {err::OcrError, error.what()};
  } catch (...) {
    fault = {err::OcrError, "Text recognition failed"};
  }
}

class TextLayerEngine final : public TextLayerModule {
 public:
  TextLayerResult addTextLayer(const std::string& pdfPath, const TextLayerOptions& options,
                               ModuleFault& fault) override {
    // Assigned only once the work has returned, so after a throw the caller gets zero counts and
    // no page faults.
    TextLayerResult result;
    faultsCaught(fault, [&] { result = writeTextLayer(pdfPath, options); });
    return result;
  }

  void checkLanguages(const std::string& languages, bool orientationNeeded, ModuleFault& fault) override {
    faultsCaught(fault, [&] {
      Recogniser::silenceDiagnostics();
      Recogniser::checkInstalled(languages, orientationNeeded);
    });
  }

  std::unique_ptr<RecognitionSession> openSession(const TextLayerOptions& options, ModuleFault& fault) override {
    // Stays null when opening throws.
    std::unique_ptr<RecognitionSession> session;
    faultsCaught(fault, [&] { session = openRecognitionSession(options); });
    return session;
  }
};

}  // namespace
}  // namespace autotallix

extern "C" __attribute__((visibility("default"))) autotallix::TextLayerModule* autotallix_text_layer() {
  // Built on the first call and owned by the module: each call returns the same object, which the
  // caller must not delete. C linkage keeps the name unmangled, as kTextLayerEntryPoint spells it.
  static autotallix::TextLayerEngine engine;
  return &engine;
}
