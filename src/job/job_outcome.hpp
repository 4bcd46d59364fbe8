// The rule for a scan job's outcome.
#pragma once

#include <autotallix/message.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/private_api.hpp"

namespace autotallix {

struct ComponentState;

/// Decides the status of the job recorded in `state.job` and reports it: 0 with "Scan completed
/// successfully", TAB, "Scanned pages = N" when the job saved pages, its own PDF exists, the
/// device's batch was complete, the text layer and the filing, when asked for, were made; 1 with
/// "Scan cancelled after N pages" when the host cancelled it (while it scanned or after); otherwise 1 with "Scan error". The reasons of a
/// failure were reported by the step that failed.
std::int16_t concludeJob(ComponentState& state);

/// A message in the words for a person: its listed text without the name of the step that
/// caught it, and its detail in brackets after it.
AUTOTALLIX_PRIVATE_API std::string wordsForPeople(const Message& message);

/// Why a job failed, in a line: its messages other than those of success, each in the words for
/// a person where it has them, joined by "; ".
std::string failureReason(const std::vector<Message>& messages);

}  // namespace autotallix
