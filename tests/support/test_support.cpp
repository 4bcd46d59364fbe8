/*
 * Implements the shared test helpers: temporary folders, a small file system that can be filled
 * up, a ready component state, and wrappers for shell commands, files and text. The folder types
 * undo their work in their destructors, and the others build on them: TestState puts its settings
 * and run log in its own TempDir, and SmallTmpfs mounts over one. Most plain functions report
 * failure in their result, such as -1 or an empty string, and leave the test to check it.
 */
#include "support/test_support.hpp"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace autotallix::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "autotallix-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
  // pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

SmallTmpfs::SmallTmpfs(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    whyNot_ = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) +
              "): a full disk cannot be made on demand";
  }
}

SmallTmpfs::~SmallTmpfs() {
  // Detaching works even while a file on the mount is still open. It runs before dir_ is
  // destroyed, so the folder is no longer a mount point when it is removed.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallTmpfs::fill() const {
  const int fd = ::open((dir_.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // What is left is less than a block: byte by byte until nothing goes in.
  while (::write(fd, "f", 1) == 1) {
  }
  ::close(fd);
}

void SmallTmpfs::release() const { ::unlink((dir_.path() / "filler").c_str()); }

TestState::TestState() : presenter(std::make_shared<RecordingPresenter>()) {
  state.settings = std::make_shared<SettingsStore>(dir / "settings.db");
  state.presenter = presenter;
  // Logging follows AppPath, which is why logLines looks in the same folder.
  state.settings->saveDefault("AppPath", dir.str());
}

std::vector<std::string> TestState::logLines() const {
  std::vector<std::string> lines;
  const std::string text = readFile(dir / "AutoTallix.log");
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // A last line without CR LF is kept; a final CR LF adds no empty line. "a\r\nb" gives "a"
      // and "b", and so does "a\r\nb\r\n".
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

Clock::time_point moment(int year, int month, int day, int hour, int minute, int second, bool utc) {
  std::tm parts{};
  // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies at that local
  // moment.
  parts.tm_isdst = -1;
  return Clock::from_time_t(utc ? ::timegm(&parts) : std::mktime(&parts));
}

int run(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  // A command ended by a signal has no exit status and gives -1, as does a pipe that cannot be
  // opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int pdfPageCount(const std::filesystem::path& pdf) {
  std::string info;
  if (run("pdfinfo '" + pdf.string() + "' 2>/dev/null", &info) != 0) return -1;
  const auto at = info.find("Pages:");
  // Skips the six characters of "Pages:"; stoi passes over the blanks before the number.
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string, not an error.
  text << in.rdbuf();
  return text.str();
}

void keepSaneBackendLoaded(const char* name) {
  const std::string path = std::string(SANE_BACKEND_DIR "/libsane-") + name + ".so.1";
  // The handle is dropped on purpose: RTLD_NODELETE keeps the library in memory even after other
  // users close it.
  dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE);
}

std::string testBackendEnvironment() {
  const std::string library = AUTOTALLIX_TEST_BACKEND_PRELOAD;
  // The trailing space lets the result be put straight in front of a command.
  return library.empty() ? "" : "LD_PRELOAD='" + library + "' ";
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    // Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace autotallix::test
