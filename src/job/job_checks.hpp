// What a scan job checks before the first sheet is fed, so that an operator does not feed a
// batch of a hundred sheets to learn that none of them can be kept.
//
// The stored settings are checked by the settings' rules (settings/setting_checks.hpp), the
// text-recognition languages included, before the form and its scanner are made; a value the
// job refuses fails the call with its error, as the job's own readings do. The output folder is
// checked then too, and the filing target once the form's initialisation has settled it; each
// of these reports its problem as a message, and the job then fails without scanning.
#pragma once

#include <optional>
#include <string>

namespace autotallix {

struct ComponentState;

/// Raises the RuntimeError of the first stored value a job refuses.
void refuseUnusableSettings(ComponentState& state);

/// Why the job's TIFF and PDF cannot be written into `folder` (missing, not a folder, not
/// writable), or nullopt. An empty folder stands for the root folder, where the TIFF would go.
std::optional<std::string> outputFolderProblem(const std::string& folder);

/// Why the document cannot be filed into the application the job would file into ("AddToTallix"
/// else "AddToMurvane"): its "sqlver" is not a number, or the entries that name its document
/// database are absent, or its database file is not there; nullopt when nothing is filed or
/// the target looks complete (the database is not opened here).
std::optional<std::string> filingTargetProblem(ComponentState& state);

/// Reports `problem` as the job's reason to stop before scanning: a code-9 message.
void reportNotScanned(ComponentState& state, const std::string& problem);

}  // namespace autotallix
