#include "job/job_road.hpp"

#include <exception>
#include <future>
#include <memory>

#include "acquisition/page_loop.hpp"
#include "acquisition/scan_form.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "library/filing.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "ocr/job_text_layer.hpp"
#include "ocr/text_layer_writer.hpp"
#include "pdf/tiff_reader.hpp"
#include "pdf/pdf_conversion.hpp"
#include "pdf/stamp.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// The document library the job files into: "Tallix" wins when both are asked for.
const char* chosenApplication(SettingsStore& store) {
  if (toBoolean(store.getDefault("AddToTallix", 0L), "AddToTallix")) return "Tallix";
  if (toBoolean(store.getDefault("AddToMurvane", 0L), "AddToMurvane")) return "Murvane";
  return nullptr;
}

// True when the host has cancelled the job; a cancel that comes after the last page is
// recorded as such.
bool cancelled(ComponentState& state) {
  if (state.cancelRequested && !state.job.cancelled()) state.job.cancelledAfterScan = true;
  return state.job.cancelled();
}

// The pages of the job's TIFF; 0 when it cannot be read (the conversion then says why).
int tiffPageCount(const std::string& tiffPath) {
  try {
    return TiffReader(tiffPath).pageCount();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void beginJob(ComponentState& state) {
  // The cancel flag is not cleared here: the job's guard cleared it when the job was admitted,
  // and a cancel that came while the form was made must still count.
  state.job = JobRecord{};
}

void handOff(ComponentState& state, const std::string& tiffPath, JobTextLayer* textLayer) {
  // A TIFF handed off whole has its pages recognised now.
  std::unique_ptr<JobTextLayer> ownLayer;
  if (textLayer == nullptr && !cancelled(state)) textLayer = (ownLayer = JobTextLayer::start(state)).get();
  PageOverlay* words = nullptr;
  if (textLayer != nullptr && cancelled(state)) textLayer->stop();  // not to compete with the conversion
  if (textLayer != nullptr && !cancelled(state)) words = textLayer->collect(tiffPath, tiffPageCount(tiffPath));
  // The PDF is named after the job, also when its TIFF had to take a free name. A cancel does
  // not break the conversion off, as the PDF is what keeps the pages; it stops what follows.
  state.g_strPdfFile = fnConvertToPdf(state, tiffPath, state.g_strPath + "/" + state.g_strFileName + ".pdf", words);
  if (!cancelled(state) && !state.g_strPdfFile.empty()) {
    // A toolkit that cannot draw the layer in its pass: the layer goes onto the finished file.
    if (textLayer == nullptr || (words != nullptr && !textLayer->drawn())) {
      addJobTextLayer(state, state.g_strPdfFile);
    } else {
      textLayer->conclude();
    }
  }
  SettingsStore& store = state.store();
  const char* application = nullptr;
  try {
    application = chosenApplication(store);
  } catch (...) {
    // Whether filing was asked for cannot be read: the job must not pass for filed.
    state.job.filingAsked = true;
    throw;
  }
  if (application == nullptr) {
    cancelled(state);
    return;
  }
  state.job.filingAsked = true;
  if (state.job.endedEarly() || cancelled(state)) return;
  if (state.job.textLayerAsked && !state.job.textLayerMade) {
    const std::string& lacks = state.job.textLayerShortfall;
    fnShowMessage(state, 9, "The document is not filed: " + (lacks.empty() ? "its text layer is missing" : lacks),
                  style::Critical, kMessageTitle);
    return;
  }
  state.g_strApplication = application;
  state.g_intSqlVer = toInt16(store.get(application, "TitleBar", "sqlver", 9L), "sqlver");
  state.reportProgress(JobPhase::Filing, 0, 1);
  state.job.filed = fnAddToApplication(state, state.g_strPdfFile);
  if (state.job.filed) state.reportProgress(JobPhase::Filing, 1, 1);
  if (!state.job.filed) cancelled(state);  // a cancel before the commit files nothing
}

std::int32_t scanAndHandOff(ComponentState& state, ScanForm& form, const ScanParameters& parameters) {
  // The stamp's font is found while the pages are scanned, and the pages are recognised as
  // they are saved.
  const std::future<void> stampFont = prepareStampFont(state);
  const std::unique_ptr<JobTextLayer> textLayer = JobTextLayer::start(state);
  if (textLayer) {
    state.job.onPageSaved = [&state, layer = textLayer.get()](int page) { layer->pageSaved(state.job.tiffFile, page); };
  }
  // Told before the first page, which can take a while to come (a feeder warming up).
  state.reportProgress(JobPhase::Scanning, 0);
  const std::int32_t pages = fnScanPages(state, form, parameters.showInterface, parameters.resolution,
                                         parameters.pixelType, parameters.pageLimit, parameters.duplex,
                                         parameters.invert);
  state.job.onPageSaved = nullptr;
  state.job.pagesSaved = pages;
  state.reportProgress(JobPhase::Scanning, pages, pages);  // the batch's count is known now
  // A job converts only pages it saved itself, in the TIFF it made itself: never a TIFF that
  // an earlier job left or another job is writing.
  if (state.g_strPath.empty() || pages <= 0 || state.job.tiffFile.empty()) return pages;
  const std::string tiffPath = state.job.tiffFile;
  form.setMousePointer(pointer::Hourglass);
  try {
    handOff(state, tiffPath, textLayer.get());
  } catch (const std::exception& error) {
    fnShowMessage(state, 9, failureText(error), style::Critical, kMessageTitle);
  }
  try {
    form.setMousePointer(pointer::Default);
  } catch (...) {
    // The pointer is cosmetic; the pages and the PDF are what count.
  }
  return pages;
}

}  // namespace autotallix
