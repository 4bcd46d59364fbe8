/*
 * Runs the recognition of a job's pages beside the scan and hands the result to the PDF
 * conversion. The order is `start`, `pageSaved` for each page, `collect` before the conversion and
 * `conclude` after it. Finished pages gather in `pages_`, from which `collect` moves the usable
 * ones into the overlay and `conclude` reads the faults. Failures become messages rather than
 * exceptions in `start` and `pageSaved`, so the scan carries on; a layer without a session does
 * nothing in `pageSaved` and `collect`.
 */
#include "ocr/job_text_layer.hpp"

#include <algorithm>
#include <exception>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "ocr/ocr_language.hpp"
#include "pdf/pdf_editing.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

namespace {

// How long the job's thread waits for a page at a time before it looks at the host's cancel.
constexpr int kCancelPollMilliseconds = 100;

void report(ComponentState& state, const std::string& message) {
  fnShowMessage(state, 9, message, style::Critical, kMessageTitle);
}

}  // namespace

// Null means that nothing was asked for, or that the options could not be read. After any later
// failure the layer is still returned, without a session, so that `conclude` can record the job's
// layer as not made.
std::unique_ptr<JobTextLayer> JobTextLayer::start(ComponentState& state) {
  std::unique_ptr<JobTextLayer> layer;
  std::string lacks = "the PDF has no text layer";
  try {
    TextLayerOptions options = storedTextLayerOptions(state.store());
    if (options.languages.empty() && !options.autoRotate && !options.deskew) return nullptr;
    const TextLayerShortfall shortfall = textLayerShortfall(options);
    lacks = shortfall.pages;
    state.job.textLayerAsked = true;
    state.job.textLayerShortfall = shortfall.document;
    layer.reset(new JobTextLayer(state, options));
    // Called only for its check: a malformed language setting throws here, before the module is
    // loaded.
    ocrLanguageCodes(options.languages);
    options.cancel = &state.cancelRequested;
    ModuleFault fault;
    layer->session_ = loadTextLayerModule().openSession(options, fault);
    if (fault.number != 0) throw RuntimeError(fault.number, fault.description);
    // Kept apart from `session_`, which `collect` resets long before `conclude` asks whether
    // recognition ever started.
    layer->opened_ = layer->session_ != nullptr;
  } catch (const RuntimeError& error) {
    report(state, error.description() + "; " + lacks);
  } catch (const std::exception& error) {
    report(state, std::string(error.what()) + "; " + lacks);
  }
  return layer;
}

JobTextLayer::~JobTextLayer() = default;

void JobTextLayer::pageSaved(const std::string& tiffPath, int tiffPage) {
  if (!session_) return;
  try {
    session_->addPage(tiffPath, tiffPage);
    queued_ = std::max(queued_, tiffPage + 1);
    takeFinished(0);
  } catch (const std::exception&) {
    // Not queued: `collect` queues every page of the TIFF that was not.
  }
}

// Needs a live session; the callers check for one. Progress is told one page at a time: with 3
// reported and 5 pages in the map, it reports 4 and then 5.
void JobTextLayer::takeFinished(int waitMilliseconds) {
  for (PageRecognition& page : session_->takeFinished(waitMilliseconds)) {
    const int index = page.tiffPage;
    pages_.insert_or_assign(index, std::move(page));
  }
  while (reported_ < static_cast<int>(pages_.size())) {
    state_.reportProgress(JobPhase::Recognising, ++reported_, queued_);
  }
}

PageOverlay* JobTextLayer::collect(const std::string& tiffPath, int pageCount) {
  if (!session_) return nullptr;
  // Pages queued during the scan are passed again, so `addPage` has to put up with repeats.
  for (int page = 0; page < pageCount; ++page) session_->addPage(tiffPath, page);
  queued_ = std::max(queued_, pageCount);
  state_.reportProgress(JobPhase::Recognising, reported_, queued_);  // the count is known now
  while (session_->unfinished() > 0) {
    if (state_.cancelRequested.load()) {
      if (!state_.job.cancelled()) state_.job.cancelledAfterScan = true;
      session_.reset();
      pages_.clear();
      return nullptr;
    }
    takeFinished(kCancelPollMilliseconds);
  }
  session_.reset();  // the engines' memory is given back before the conversion
  // Every page recognised is shown as asked; the others lie as they were scanned.
  const bool shown = asked_.autoRotate || asked_.deskew;
  std::map<int, PageRecognition> drawn;
  for (auto& [index, page] : pages_) {
    // Only pages without a fault are moved out, so the fault texts that `conclude` needs stay in
    // `pages_`. Pages without words are kept only if turning or straightening was asked for.
    if (page.fault.empty() && (shown || !page.lines.empty())) drawn.emplace(index, std::move(page));
  }
  if (drawn.empty()) return nullptr;
  // The overlay is the PDF editing module's (it draws with qpdf's objects).
  overlay_ = loadPdfEditing().textLayerOverlay(std::move(drawn), asked_.autoRotate, asked_.deskew);
  return overlay_.get();
}

bool JobTextLayer::drawn() const {
  return overlay_ != nullptr && loadPdfEditing().textLayerDrawn(*overlay_);
}

void JobTextLayer::conclude() {
  bool faults = false;
  const TextLayerShortfall lacks = textLayerShortfall(asked_);
  for (const auto& [index, page] : pages_) {
    if (page.fault.empty()) continue;
    faults = true;
    // A fault of the session concerns all pages, so one message stands for them and the loop ends.
    if (page.sessionFault) {
      report(state_, page.fault + "; " + lacks.pages);
      break;
    }
    report(state_, "Page " + std::to_string(index + 1) + " " + lacks.page + ": " + page.fault);
  }
  // Having no overlay is no failure by itself: pages on which no words were found leave nothing to
  // draw, and the layer still counts as made.
  state_.job.textLayerMade = opened_ && !faults && (overlay_ == nullptr || drawn());
}

}  // namespace autotallix
