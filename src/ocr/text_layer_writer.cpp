#include "ocr/text_layer_writer.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "ocr/ocr_language.hpp"
#include "ocr/text_layer_module.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

int defaultOcrThreads() {
  if (const char* text = std::getenv("AUTOTALLIX_OCR_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && value > 0) return static_cast<int>(std::min<long>(value, 256));
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) return CPU_COUNT(&cpus);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TextLayerResult addTextLayer(const std::string& pdfPath, const TextLayerOptions& options) {
  if (ocrLanguageCodes(options.languages, "languages").empty() && !options.autoRotate && !options.deskew) {
    throw RuntimeError(err::OcrError, "No language is given for text recognition");
  }
  ModuleFault fault;
  TextLayerResult result = loadTextLayerModule().addTextLayer(pdfPath, options, fault);
  if (fault.number != 0) throw RuntimeError(fault.number, fault.description);
  return result;
}

std::optional<SettingProblem> checkOcrLanguages(const std::string& languages) {
  const bool orientation = languages == kOrientationModel;
  try {
    if (!orientation && ocrLanguageCodes(languages).empty()) return std::nullopt;
  } catch (const RuntimeError& error) {
    return SettingProblem{error.number(), "not Tesseract language codes such as eng or deu+eng"};
  }
  ModuleFault fault;
  try {
    loadTextLayerModule().checkLanguages(orientation ? std::string() : languages, orientation, fault);
  } catch (const RuntimeError& error) {
    fault = {error.number(), error.description()};
  }
  if (fault.number == 0) return std::nullopt;
  return SettingProblem{fault.number, fault.description};
}

namespace {

// A stored switch of the job: the job refused a value other than 0 or 1 before it scanned.
bool storedSwitch(const SettingsStore& store, const char* key) {
  return checkBoxValue(store.getDefault(key, "0"), key) != 0;
}

}  // namespace

void addJobTextLayer(ComponentState& state, const std::string& pdfPath) {
  const auto report = [&](const std::string& message) {
    fnShowMessage(state, 9, message, style::Critical, kMessageTitle);
  };
  try {
    TextLayerOptions options;
    options.languages = storedOcrLanguage(state.store());
    options.autoRotate = storedSwitch(state.store(), "AutoRotate");
    options.deskew = storedSwitch(state.store(), "Deskew");
    if ((options.languages.empty() && !options.autoRotate && !options.deskew) || pdfPath.empty()) return;
    state.job.textLayerAsked = true;
    ocrLanguageCodes(options.languages);
    options.cancel = &state.cancelRequested;
    options.onProgress = [&state](int done, int total) { state.reportProgress(JobPhase::Recognising, done, total); };
    const TextLayerResult result = addTextLayer(pdfPath, options);
    const std::string lacks = options.languages.empty() ? " is not turned upright: " : " has no text layer: ";
    for (const PageFault& fault : result.faults) report("Page " + std::to_string(fault.page) + lacks + fault.description);
    // A cancel is the host's: the job's outcome says so, not as a fault.
    if (result.cancelled) {
      state.job.cancelledAfterScan = true;
      return;
    }
    state.job.textLayerMade = result.faults.empty();
  } catch (const RuntimeError& error) {
    report(error.description() + "; the PDF has no text layer");
  } catch (const std::exception& error) {
    report(std::string(error.what()) + "; the PDF has no text layer");
  }
}

}  // namespace autotallix
