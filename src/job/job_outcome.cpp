#include "job/job_outcome.hpp"

#include <string>
#include <string_view>

#include "core/component_state.hpp"
#include "core/file_names.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"

namespace autotallix {

std::int16_t concludeJob(ComponentState& state) {
  const JobRecord& job = state.job;
  // Success needs this job's own PDF: a file that an earlier run left under the same name
  // must not turn a failed conversion into a success.
  const bool scanned = job.pagesSaved > 0;
  const bool converted = isOrdinaryFile(job.pdfFile);
  const bool filedIfAsked = !job.filingAsked || job.filed;
  const bool textIfAsked = !job.textLayerAsked || job.textLayerMade;
  if (scanned && converted && !job.endedEarly() && !job.cancelled() && textIfAsked && filedIfAsked) {
    fnShowMessage(state, 0, "Scan completed successfully \tScanned pages = " + std::to_string(job.pagesSaved),
                  style::Information, kMessageTitle);
    return 0;
  }
  // A job the host cancelled ends with that one message: nothing went wrong.
  if (job.cancelled()) {
    fnShowMessage(state, 1, "Scan cancelled after " + pagesText(job.pagesSaved), style::Exclamation,
                  kMessageTitle);
    return 1;
  }
  fnShowMessage(state, 1, "Scan error", style::Critical, kMessageTitle);
  return 1;
}

std::string wordsForPeople(const Message& message) {
  // The page-save handler's listed text starts with its own name, which the log keeps.
  constexpr std::string_view kSaveHandler = "fnSaveScan  ";
  std::string words = message.text.starts_with(kSaveHandler) ? message.text.substr(kSaveHandler.size()) : message.text;
  if (!message.detail.empty()) words += " (" + message.detail + ")";
  return words;
}

std::string failureReason(const std::vector<Message>& messages) {
  std::string reason;
  for (const Message& message : messages) {
    if (message.code == 0) continue;
    if (!reason.empty()) reason += "; ";
    reason += wordsForPeople(message);
  }
  return reason;
}

}  // namespace autotallix
