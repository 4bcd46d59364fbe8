// Messages for the operator and the run log.
//
// Every message of the scan pipeline goes through `fnShowMessage`: a modal box when the setting
// "ShowMessages" is on, and in every case one line of the run log "AutoTallix.log" in the folder
// that "APPPATH" names (without one, in the user's state folder). A log line is five TAB-separated fields (code, local date and time in
// the general date format, the job's folder, "NA" or the name of the last PDF, message) and
// CR LF, appended with one write so that lines of several processes never interleave. Both
// routines go on past any failing step: a message is never an error for its caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace autotallix {

struct ComponentState;

/// The codes of the run log's lines besides the PDF toolkit's results (97, 99, -997, -998 and
/// the toolkit's own) and the error numbers that the setup dialog logs.
namespace message_code {
inline constexpr long JobSucceeded = 0;  // the job's status 0, and nothing else
inline constexpr long JobFailed = 1;     // the job's status 1, also "Scanner not found"
inline constexpr long Notice = 2;        // the job goes on: something was left out (a stamp's glyphs)
inline constexpr long StepFailed = 9;    // a run-time error caught by a step, its description after
}  // namespace message_code

/// Shows (when "ShowMessages" is on) and logs one message. `detail`, when given, is what a
/// person needs beyond the message's listed text (which page, the system's own words): it is
/// kept beside the message in the job's record (`JobRecord::messages`), never in the box or
/// the run log. Always returns false.
bool fnShowMessage(ComponentState& state, long code, std::string_view message, long styleFlags,
                   std::string_view title, std::string_view detail = {});

/// Appends one line to the run log and keeps the message, with its detail, in the job's
/// record. Always returns false.
bool fnWriteLog(ComponentState& state, long code, std::string_view message, std::string_view detail = {});

/// The run log's file: "APPPATH" + "/AutoTallix.log", or with "APPPATH" absent or empty
/// AutoTallix.log in the user's state folder.
std::string runLogPath(ComponentState& state);

/// The user's state folder of the component: $XDG_STATE_HOME/autotallix, else
/// ~/.local/state/autotallix. The run log creates it when it first writes there.
std::filesystem::path userStateFolder();

/// The run-log line for a message, without writing it (its fields as described above).
std::string runLogLine(ComponentState& state, long code, std::string_view message);

}  // namespace autotallix
