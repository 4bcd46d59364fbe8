// TallixClass: the class a host creates to scan.
//
//   autotallix::TallixClass scanner;
//   std::int16_t status = scanner.fnTallixCmd("/srv/scans", "Invoice-0042");
//   // status 0: the PDF exists, scanner.lastPdf() names it; 1: the scan failed
//
// fnTallixCmd runs a silent scan with the saved parameters into strPath/strFileName.pdf (or the
// next free numbered name beside it); fnTallixSetup opens the setup dialog. Each call runs one
// job to its end on the caller's thread. A job that cannot be run at all (a stored value that
// cannot be read, another job still running) raises autotallix::RuntimeError, which carries a
// number and a description; a scan that fails in an orderly way returns status 1.
// All objects of a process share one component state: jobs do not overlap.
//
// Threads: an object is used by one thread at a time, except cancel(), which may come from any
// thread while a method runs. A method runs its whole job on the calling thread. The setup
// dialog, and the message boxes of a job with "ShowMessages" on, need the host's GUI thread (the
// main thread of a Qt host; in a host without a GUI, its main thread): on another thread the
// dialog fails with error 1002 and a box goes to standard error.
//
// Scanners and settings from code: autotallix/configuration.hpp.
#pragma once

#include <autotallix/export.h>
#include <autotallix/message.hpp>
#include <autotallix/runtime_error.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace autotallix {

struct ComponentState;

/// An automation argument: empty, Null, text, a number or a Boolean.
struct Null {};
using Variant = std::variant<std::monostate, Null, std::string, long, double, bool>;

/// The standard automation conversion to text: empty gives "", a number its text, a Boolean
/// "True" or "False"; Null raises error 94 (Invalid use of Null).
AUTOTALLIX_API std::string variantToString(const Variant& value);

/// The step a job is in.
enum class Phase { Scanning, Converting, Stamping, Recognising, Filing };

/// One report of a job's progress: `done` of `total` in `phase`; `total` is 0 when it is not
/// known (the pages of a feeder batch).
struct Progress {
  Phase phase = Phase::Scanning;
  int done = 0;
  int total = 0;
};

class AUTOTALLIX_API TallixClass {
 public:
  /// An object on the process's component state.
  TallixClass();
  /// An object on `state`: the component's own tests inject theirs; not exported.
  AUTOTALLIX_INTERNAL explicit TallixClass(ComponentState& state);
  ~TallixClass();
  TallixClass(const TallixClass&) = delete;
  TallixClass& operator=(const TallixClass&) = delete;

  // Plain properties: a get returns the field, a put stores a copy.
  const std::string& strPath() const noexcept { return strPath_; }
  void strPath(std::string value) { strPath_ = std::move(value); }
  const std::string& strFileName() const noexcept { return strFileName_; }
  void strFileName(std::string value) { strFileName_ = std::move(value); }
  std::int16_t UI() const noexcept { return ui_; }
  void UI(std::int16_t value) noexcept { ui_ = value; }
  std::int16_t intPeriod() const noexcept { return intPeriod_; }
  void intPeriod(std::int16_t value) noexcept { intPeriod_ = value; }
  const std::string& MyProperty() const noexcept { return myProperty_; }
  void MyProperty(std::string value) { myProperty_ = std::move(value); }

  /// Silent scan into strPath + "/" + strFileName + ".pdf"; 0 success, 1 failure. Leaves the
  /// properties strPath and strFileName unchanged.
  std::int16_t fnTallixCmd(const Variant& strPath, const Variant& strFileName);
  /// Opens the setup dialog on the folder "AppPath" (or "NA") and the name "SetupTest";
  /// returns 0 when it is closed.
  std::int16_t fnTallixSetup();

  /// The PDF that this object's last job produced, or "" (also the PDF of the pages that a
  /// cancelled or stopped job kept; its status is then 1). A job whose filing failed returns
  /// 1 and its PDF still exists: this names it, so that the host can file it later.
  const std::string& lastPdf() const noexcept { return lastPdf_; }

  /// How many blank pages this object's last job left out of its PDF ("SkipBlankPages" 1; 0
  /// otherwise). Its TIFF, and the count of pages scanned in its messages, include them.
  std::int32_t blankPagesLeftOut() const noexcept { return blankPagesLeftOut_; }

  /// The messages of this object's last job, in the order they were reported, kept until its
  /// next job: why a job with status 1 failed (also what a job reported before it raised).
  const std::vector<Message>& messages() const noexcept { return messages_; }

  /// Told of each step of this object's jobs, on the method's thread; an empty hook removes it.
  /// A hook that throws is ignored.
  void onProgress(std::function<void(const Progress&)> hook) { progress_ = std::move(hook); }

  /// Asks this object's running job to stop; may come from any thread. The job ends as a
  /// stopped batch does: the pages so far are kept in a PDF, the message "Scan cancelled after
  /// N pages" is reported, the status is 1 and nothing is filed. Without a running job it does
  /// nothing.
  void cancel() noexcept;

  /// How many TallixClass objects exist in the process.
  static int objectsAlive() noexcept;

 private:
  ComponentState& state_;
  std::string strPath_;
  std::string strFileName_;
  std::int16_t ui_ = 0;
  std::int16_t intPeriod_ = 0;
  std::string myProperty_;
  std::string lastPdf_;
  std::vector<Message> messages_;
  std::function<void(const Progress&)> progress_;
  std::atomic<bool> running_{false};
  std::int32_t blankPagesLeftOut_ = 0;

  template <typename Job>
  std::int16_t runJob(Job&& job);
};

}  // namespace autotallix
