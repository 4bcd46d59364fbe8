#include "messages/messages.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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
namespace {

// Appends `line` whole or not at all. Writers of the log take turns (an advisory lock that
// every process of the component takes), so that a line cut short by a full disk can be taken
// back before another one lands after it; the next message then starts a line of its own.
void appendWholeLine(int fd, const std::string& line) {
  const bool locked = ::flock(fd, LOCK_EX) == 0;
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = ::write(fd, line.data() + done, line.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done != 0 && done < line.size() && sized) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, info.st_size);
  }
  if (locked) ::flock(fd, LOCK_UN);
}

}  // namespace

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
  // One message, one line: line breaks in a message (drivers' texts have them) become blanks.
  const std::size_t messageStart = line.size();
  line += message;
  for (std::size_t i = messageStart; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  }
  line += "\r\n";
  return line;
}

bool fnShowMessage(ComponentState& state, long code, std::string_view message, long styleFlags,
                   std::string_view /*title*/, std::string_view detail) {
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
  fnWriteLog(state, code, message, detail);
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

bool fnWriteLog(ComponentState& state, long code, std::string_view message, std::string_view detail) {
  try {
    state.job.messages.push_back({code, std::string(message), std::string(detail)});
  } catch (...) {
  }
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
  // A shared AppPath may hold anything at the log's name: a link there must not make the host
  // append to the file it names, nor a FIFO hold the job (no wait for a reader; O_NONBLOCK
  // changes nothing for a regular file). Only a regular file is written.
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  appendWholeLine(fd, line);
  ::close(fd);
  return false;
}

}  // namespace autotallix
