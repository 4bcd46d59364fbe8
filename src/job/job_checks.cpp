/*
 * Looks for reasons to stop a job before it scans. Unusable settings are thrown as an error, while
 * the folder and filing checks return a sentence for reportNotScanned to show, or nullopt. Those
 * two checks only read settings and file state, so a later step can still fail.
 */
#include "job/job_checks.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/text_forms.hpp"
#include "library/library_entries.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "ocr/text_layer_writer.hpp"
#include "settings/setting_checks.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

void refuseUnusableSettings(ComponentState& state) {
  if (const std::optional<SettingProblem> problem = firstRefusedSetting(state.store(), checkOcrLanguages)) {
    throw RuntimeError(problem->number, problem->description);
  }
}

std::optional<std::string> outputFolderProblem(const std::string& folder) {
  const std::string shown = folder.empty() ? "/" : folder;
  std::error_code ec;
  // With the error_code overload a missing path comes back as a status, not as an exception.
  const std::filesystem::file_status status = std::filesystem::status(shown, ec);
  if (!std::filesystem::exists(status)) {
    return "The output folder \"" + shown + "\" does not exist: nothing was scanned";
  }
  if (!std::filesystem::is_directory(status)) {
    return "The output folder \"" + shown + "\" is not a folder: nothing was scanned";
  }
  // Creating a file in a folder takes both write and search permission on it.
  if (::access(shown.c_str(), W_OK | X_OK) != 0) {
    return "The output folder \"" + shown + "\" cannot be written (" + std::strerror(errno) +
           "): nothing was scanned";
  }
  return std::nullopt;
}

std::optional<std::string> filingTargetProblem(ComponentState& state) {
  SettingsStore& store = state.store();
  std::string_view application;
  // The same order as chosenApplication in job_road.cpp, so with both flags on the target checked
  // here is the one filed into.
  if (toBoolean(store.getDefault("AddToTallix", 0L), "AddToTallix")) {
    application = kTallix;
  } else if (toBoolean(store.getDefault("AddToMurvane", 0L), "AddToMurvane")) {
    application = kMurvane;
  } else {
    return std::nullopt;
  }
  const LibraryEntries entries(store, application);
  const std::string name(application);
  const std::string why = ": the document could not be filed, so nothing was scanned";
  std::int16_t sqlVersion = 0;
  try {
    sqlVersion = toInt16(entries.sqlVersion());
  } catch (const RuntimeError&) {
    return name + "'s \"TitleBar\"/\"sqlver\" holds \"" + entries.sqlVersion() + "\", not a number" + why;
  }
  // Version 0 needs a folder that holds the embedded database file. Any other number, such as 9,
  // skips the file test and needs a data source name and a numeric "SqlAuthentication" instead.
  if (sqlVersion == 0) {
    if (entries.databaseFolder().empty()) return name + " has no \"Locations\"/\"DBpath\"" + why;
    const std::string file = entries.databaseFolder() + "/" + std::string(kEmbeddedDatabaseFile);
    if (!isOrdinaryFile(file)) return "The document database \"" + file + "\" of " + name + " does not exist" + why;
    return std::nullopt;
  }
  if (entries.dataSourceName().empty()) return name + " has no \"Locations\"/\"DSN\"" + why;
  try {
    // The converted value is dropped: only whether the conversion raises an error matters here.
    toNumber(entries.sqlAuthentication());
  } catch (const RuntimeError&) {
    return name + "'s \"Titlebar\"/\"SqlAuthentication\" holds \"" + entries.sqlAuthentication() +
           "\", not a number" + why;
  }
  return std::nullopt;
}

void reportNotScanned(ComponentState& state, const std::string& problem) {
  fnShowMessage(state, 9, problem, style::Critical, kMessageTitle);
}

}  // namespace autotallix
