#include "acquisition/page_pipeline.hpp"

#include <limits>
#include <utility>

#include "acquisition/image_control.hpp"
#include "acquisition/scan_form.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"

namespace autotallix {
namespace {

std::string signedNumber(long number) { return (number < 0 ? "" : " ") + std::to_string(number); }

// The log keeps the handler's own text; a person is told which file and why.
void reportSaveFailure(ComponentState& state, const std::string& path, long number, const std::string& description) {
  fnShowMessage(state, 9, "fnSaveScan  " + description + signedNumber(number), style::Critical, kMessageTitle,
                "the page could not be saved into " + path);
}

// fnSaveScan's steps 1 to 4, the write itself started on the image control's writer thread.
// A failure is kept for the end of the save, where fnSaveScan's handler reports it.
std::exception_ptr beginSave(ScanForm& form, const std::string& path, std::int32_t compression, bool append) {
  try {
    ImageControl& image = form.ctrlImage();
    image.setCompression(compression);
    image.setAppendImage(append);
    image.setOverwrite(1);
    image.beginSaveAs(path);
    return nullptr;
  } catch (const std::exception&) {
    return std::current_exception();
  }
}

// The rest of fnSaveScan: the end of the write, Refresh and the result, or its handler.
std::int32_t endSave(ComponentState& state, ScanForm& form, const std::string& path, std::exception_ptr beginFailure) {
  try {
    if (beginFailure) std::rethrow_exception(beginFailure);
    ImageControl& image = form.ctrlImage();
    image.endSaveAs();
    if (image.savedFile() != state.job.tiffFile) state.job.blankPages.clear();  // pages of another file
    state.job.tiffFile = image.savedFile();
    if (image.savedPageBlank()) state.job.blankPages.push_back(image.savedPageIndex());
    image.Refresh();
    return 1;
  } catch (const RuntimeError& error) {
    reportSaveFailure(state, path, error.number(), error.description());
  } catch (const std::exception& error) {
    reportSaveFailure(state, path, err::ScannerError, error.what());
  }
  return 0;
}

}  // namespace

std::int32_t fnSaveScan(ComponentState& state, ScanForm& form, const std::string& path, std::int32_t compression,
                        bool append) {
  return endSave(state, form, path, beginSave(form, path, compression, append));
}

PagePipeline::PagePipeline(ComponentState& state, ScanForm& form, std::string path, std::int32_t compression,
                           bool append)
    : state_(state), form_(form), path_(std::move(path)), compression_(compression), append_(append) {
  form_.ctrlImage().setFindBlankPages(state_.job.skipBlankPages);
}

PagePipeline::~PagePipeline() {
  while (!pending_.empty()) {
    try {
      end();
    } catch (...) {
      // The error that is leaving the page loop is the one to report.
    }
  }
}

void PagePipeline::save() {
  const ImageControl& image = form_.ctrlImage();
  // Saves that ended while the page was scanned are reported now, as they would have been
  // without the saves in flight; the oldest is waited for only when no more may be in flight.
  while (!pending_.empty() && (pending_.front() || image.oldestSaveEnded())) end();
  while (pending_.size() >= image.savesInFlight()) end();
  pending_.push_back(beginSave(form_, path_, compression_, append_));
  // A page the text layer waits for is handed over as soon as it is written, not once the next
  // sheet has come in: a feeder takes a second or two for it, and the last two pages of the
  // batch would be recognised together after the last sheet.
  if (state_.job.onPageSaved) end();
}

std::int32_t PagePipeline::finish() {
  while (!pending_.empty()) end();
  return pages_;
}

void PagePipeline::end() {
  const std::exception_ptr beginFailure = std::move(pending_.front());
  pending_.pop_front();
  const std::int32_t saved = endSave(state_, form_, path_, beginFailure);
  if (pages_ > std::numeric_limits<std::int32_t>::max() - saved) throw RuntimeError(err::Overflow, "Overflow");
  pages_ += saved;
  if (saved == 0) return;
  state_.reportProgress(JobPhase::Scanning, pages_);
  if (state_.job.onPageSaved) state_.job.onPageSaved(pages_ - 1);
}

}  // namespace autotallix
