#include "messages/messages.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/component_state.hpp"
#include "core/file_names.hpp"
#include "core/locale_text.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

void StderrPresenter::show(std::string_view message, long, std::string_view caption) {
  std::string line(caption);
  line += ": ";
  line += message;
  line += '\n';
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string runLogLine(ComponentState& state, long code, std::string_view message) {
  std::string pdfName;
  if (state.g_strPath == "NA") {
    pdfName = "NA";
  } else if (isOrdinaryFile(state.g_strPdfFile)) {
    pdfName = bareFileName(state.g_strPdfFile);
  }
  std::string line = std::to_string(code);
  line += '\t';
  line += generalDateText(state.clock());
  line += '\t';
  line += state.g_strPath;
  line += '\t';
  line += pdfName;
  line += '\t';
  line += message;
  line += "\r\n";
  return line;
}

bool fnShowMessage(ComponentState& state, long code, std::string_view message, long styleFlags,
                   std::string_view /*title*/) {
  try {
    state.g_blnShowMessages = toBoolean(state.store().getDefault("ShowMessages", 0L), "ShowMessages");
  } catch (...) {
    // an unreadable setting keeps the previous choice
  }
  if (state.g_blnShowMessages && state.presenter) {
    try {
      state.presenter->show(message, styleFlags, kMessageTitle);
    } catch (...) {
    }
  }
  fnWriteLog(state, code, message);
  return false;
}

namespace {

std::string logFolderSetting(ComponentState& state) {
  try {
    return state.store().getDefault("APPPATH");
  } catch (...) {
    return {};
  }
}

std::string logPathIn(const std::string& folder) {
  // No separator is added or removed. Without a folder the log goes to the user's state folder,
  // never to the root of the file system.
  if (folder.empty()) return (userStateFolder() / "AutoTallix.log").string();
  return folder + "/AutoTallix.log";
}

}  // namespace

std::filesystem::path userStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    base = std::filesystem::path(user->pw_dir) / ".local" / "state";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "autotallix";
}

std::string runLogPath(ComponentState& state) { return logPathIn(logFolderSetting(state)); }

bool fnWriteLog(ComponentState& state, long code, std::string_view message) {
  if (state.onMessage) {
    try {
      state.onMessage(code, message);
    } catch (...) {
    }
  }
  const std::string folder = logFolderSetting(state);
  if (folder.empty()) {
    // Made when first needed, for the user alone (the base folder as XDG has it).
    const std::filesystem::path own = userStateFolder();
    std::error_code ec;
    std::filesystem::create_directories(own.parent_path(), ec);
    ::mkdir(own.c_str(), 0700);
  }
  const std::string logPath = logPathIn(folder);
  std::string line;
  try {
    line = runLogLine(state, code, message);
  } catch (...) {
    return false;
  }
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write on a descriptor opened for appending: the line lands whole at the end.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return false;
}

}  // namespace autotallix
