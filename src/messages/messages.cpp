#include "messages/messages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/component_state.hpp"
#include "core/file_names.hpp"
#include "core/locale_text.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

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

bool fnWriteLog(ComponentState& state, long code, std::string_view message) {
  std::string folder;
  try {
    folder = state.store().getDefault("APPPATH");
  } catch (...) {
  }
  // No separator is added or removed; an absent folder gives the root of the file system.
  const std::string logPath = folder + "/AutoTallix.log";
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
