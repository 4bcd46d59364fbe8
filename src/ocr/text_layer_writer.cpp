/*
 * Puts the recognition module behind plain calls: requests are checked before it is loaded, and
 * the faults it hands back become exceptions or setting problems. A job's step turns the stored
 * settings into options, picks the wording for failures from them, runs the same `addTextLayer` as
 * other callers and notes the outcome in the job's state.
 */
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
  // Counts only when the whole text is a positive number: "8" gives 8 and "1000" is capped at 256,
  // while "0" and "4x" fall through to the core count.
  if (const char* text = std::getenv("AUTOTALLIX_OCR_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && value > 0) return static_cast<int>(std::min<long>(value, 256));
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The affinity mask can be smaller than the machine: a thread confined to 2 of 16 cores gets 2
  // workers.
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) return CPU_COUNT(&cpus);
  // hardware_concurrency may return 0 when the count is unknown; one worker is then used.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TextLayerResult addTextLayer(const std::string& pdfPath, const TextLayerOptions& options) {
  // The codes are parsed before the switches are looked at, so malformed ones raise even when
  // pages are also to be turned.
  if (ocrLanguageCodes(options.languages, "languages").empty() && !options.autoRotate && !options.deskew) {
    throw RuntimeError(err::OcrError, "No language is given for text recognition");
  }
  ModuleFault fault;
  TextLayerResult result = loadTextLayerModule().addTextLayer(pdfPath, options, fault);
  if (fault.number != 0) throw RuntimeError(fault.number, fault.description);
  return result;
}

std::optional<SettingProblem> checkOcrLanguages(const std::string& languages) {
  // The orientation model's name is no language list: it skips the parsing and reaches the module
  // as no languages with `orientationNeeded` set.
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
    // A module that cannot be loaded raises on this side, while a missing language comes back in
    // `fault`; both end in the same return.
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

TextLayerOptions storedTextLayerOptions(const SettingsStore& store) {
  TextLayerOptions options;
  options.languages = storedOcrLanguage(store);
  options.autoRotate = storedSwitch(store, "AutoRotate");
  options.deskew = storedSwitch(store, "Deskew");
  return options;
}

TextLayerShortfall textLayerShortfall(const TextLayerOptions& options) {
  if (!options.languages.empty()) {
    return {"has no text layer", "the PDF has no text layer", "its text layer is missing"};
  }
  const std::string shown = options.autoRotate && options.deskew ? "turned upright and straightened"
                            : options.autoRotate                 ? "turned upright"
                                                                 : "straightened";
  return {"is not " + shown, "the pages are not " + shown, "its pages are not all " + shown};
}

void addJobTextLayer(ComponentState& state, const std::string& pdfPath) {
  const auto report = [&](const std::string& message) {
    fnShowMessage(state, 9, message, style::Critical, kMessageTitle);
  };
  // Still empty if reading the settings throws, which is why `failed` has a wording to fall back
  // on.
  TextLayerShortfall lacks;
  const auto failed = [&](const std::string& why) {
    report(why + "; " + (lacks.pages.empty() ? "the PDF has no text layer" : lacks.pages));
  };
  try {
    TextLayerOptions options = storedTextLayerOptions(state.store());
    if ((options.languages.empty() && !options.autoRotate && !options.deskew) || pdfPath.empty()) return;
    lacks = textLayerShortfall(options);
    // Recorded before the steps that can throw, so a failed job still shows that a layer was asked
    // for and what it lacks.
    state.job.textLayerAsked = true;
    state.job.textLayerShortfall = lacks.document;
    ocrLanguageCodes(options.languages);
    options.cancel = &state.cancelRequested;
    options.onProgress = [&state](int done, int total) { state.reportProgress(JobPhase::Recognising, done, total); };
    const TextLayerResult result = addTextLayer(pdfPath, options);
    // Reported before the cancel is looked at, so pages that failed earlier are still named.
    for (const PageFault& fault : result.faults) {
      report("Page " + std::to_string(fault.page) + " " + lacks.page + ": " + fault.description);
    }
    // A cancel is the host's: the job's outcome says so, not as a fault.
    if (result.cancelled) {
      state.job.cancelledAfterScan = true;
      return;
    }
    // A single page fault is enough to make this false.
    state.job.textLayerMade = result.faults.empty();
  } catch (const RuntimeError& error) {
    failed(error.description());
  } catch (const std::exception& error) {
    failed(error.what());
  }
}

}  // namespace autotallix
