// Helpers shared by the tests: a fresh folder per test, a component state on its own settings
// store, and running outside tools.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/component_state.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {

/// A new empty folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// A small tmpfs of `bytes` mounted on a new folder, for a full disk on demand; unmounted when
/// the object goes. Mounting needs the right to mount (root, or a user namespace that allows
/// it): where it is refused, `mounted()` is false and `whyNot()` says why, for the test to skip.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const noexcept { return mounted_; }
  const std::string& whyNot() const noexcept { return whyNot_; }
  const std::filesystem::path& path() const noexcept { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }
  /// Fills what is left with a file "filler" until the file system says it is full.
  void fill() const;
  /// Removes the filler again.
  void release() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string whyNot_;
};

/// A component state with its own settings store in a temporary folder and a recording
/// presenter; the run log goes to that folder too ("APPPATH" is set to it).
struct TestState {
  TestState();
  TempDir dir;
  ComponentState state;
  std::shared_ptr<RecordingPresenter> presenter;
  SettingsStore& store() { return *state.settings; }
  /// The run log's lines, without their CR LF.
  std::vector<std::string> logLines() const;
};

/// A moment given in local time (`utc` false) or in UTC.
Clock::time_point moment(int year, int month, int day, int hour, int minute, int second, bool utc = false);

/// Runs a shell command; returns its exit status and fills `output` with its standard output.
int run(const std::string& command, std::string* output = nullptr);

/// The page count pdfinfo gives for a PDF, or -1 when it cannot read it.
int pdfPageCount(const std::filesystem::path& pdf);

/// Reads a whole file.
std::string readFile(const std::filesystem::path& path);

/// Keeps a SANE back end (libsane-NAME.so.1 of the system) loaded past sane_exit. The test back
/// end leaks a buffer when a frame ends in an error status (an empty feeder among them); once
/// it is unloaded the leak checker can no longer tell whose leak it is, and its suppression
/// for libsane would not apply.
void keepSaneBackendLoaded(const char* name);

/// What a program started by a test needs in front of its command to scan on the SANE test
/// back end ("LD_PRELOAD='...' ", see deferred_cancel.cpp), or nothing where it cannot be had.
std::string testBackendEnvironment();

/// Splits on a separator.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace autotallix::test
