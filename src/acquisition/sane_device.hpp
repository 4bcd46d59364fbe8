// A thin RAII layer over libsane: the library's initialisation, one open device, and its
// options read and written as values.
//
// libsane is initialised once per process however many controls use it: `SaneSession::acquire`
// hands out shared references, the first one calls sane_init and the last one to go calls
// sane_exit. A `SaneDevice` owns one open handle and closes it (cancelling any frame in
// progress) in its destructor. Every call is checked; a failure raises a `ScannerError` that
// keeps the SANE status and the device and says sane_strstatus.
//
// A back end can hang in any call, so every call is made by a worker thread and waited for only
// up to the session's call limit: the session's worker makes the library's calls (sane_init,
// sane_get_devices, sane_open, sane_exit), each device's own worker the calls on its handle. A
// call that does not return in time raises a ScannerError that is `unanswered()`, and its
// worker refuses every later call until it has returned: a device given up is closed by
// nobody, a session whose call hangs is refused until it ends. A call given up keeps the
// library up, and a shut-down waits behind it; a library left shutting down is waited for
// before it is started anew. sane_cancel from another thread (`interrupt`) goes to a second
// worker of the device, since the first is then the one waiting on the device; it is bounded
// the same way, and a cancel that does not return gives the device up. Every worker blocks
// SIGPIPE, so a back end writing to a server that has gone never ends the process.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/scanner_chooser.hpp"
#include "core/error.hpp"

namespace autotallix {

/// A failed SANE call: the status and the device it concerns.
class ScannerError : public RuntimeError {
 public:
  /// `systemError`: the errno the back end's failing call left when it is the process's own
  /// shortage (too many open files): said instead of SANE's status text.
  ScannerError(SANE_Status status, const std::string& device, const std::string& action, int systemError = 0);
  /// A call that did not return within `limit`.
  ScannerError(const std::string& device, const std::string& action, std::chrono::milliseconds limit);
  SANE_Status status() const noexcept { return status_; }
  const std::string& device() const noexcept { return device_; }
  /// The back end did not answer within the call limit (or still holds a call that did not).
  bool unanswered() const noexcept { return unanswered_; }
  /// Why, in words: the system's error when there is one, else SANE's text for the status.
  std::string reason() const;

 private:
  SANE_Status status_;
  int systemError_ = 0;
  std::string device_;
  bool unanswered_ = false;
};

class SaneWorker;

class SaneSession : public std::enable_shared_from_this<SaneSession> {
 public:
  /// A reference on the initialised library, whose calls wait up to `limit` (zero: for ever);
  /// raises a ScannerError when sane_init fails, or a last shut-down does not end within it.
  static std::shared_ptr<SaneSession> acquire(std::chrono::milliseconds limit = std::chrono::seconds(60));
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  /// The devices there are (name, vendor, model, type). With `withSources`, each device is
  /// opened briefly to read its source list; a device that cannot be opened lists none.
  std::vector<ScannerDevice> devices(bool withSources);

  /// How long each call, sane_exit included, is waited for; zero waits for ever.
  void setCallLimit(std::chrono::milliseconds limit) noexcept { limit_.store(limit.count()); }
  std::chrono::milliseconds callLimit() const noexcept { return std::chrono::milliseconds(limit_.load()); }

  /// Runs `work` on the worker and returns its status. `work` must own (or be handed with
  /// keep()) whatever it writes: a call given up goes on after the caller has left. Raises an
  /// unanswered ScannerError for a call given up, or while an earlier one is still stuck.
  /// `watched` calls (a start, a read) are ended by the stall watchdog's cancel first, and are
  /// given as long again to honour it before they are given up.
  SANE_Status call(std::function<SANE_Status()> work, const std::string& device, const std::string& action,
                   bool watched = false);

 private:
  SaneSession() = default;
  std::shared_ptr<SaneWorker> worker_;
  std::atomic<std::chrono::milliseconds::rep> limit_{60000};
  bool initialised_ = false;
};

/// How a number that an option does not offer is brought to one it does.
enum class Rounding {
  Nearest,  // the nearest offered
  Up,       // the least offered at or above it, else the highest
};

/// What became of a value written to an option.
struct OptionResult {
  bool taken = false;  // the device holds exactly the value asked for
};

class SaneDevice {
 public:
  /// Opens `name`; raises a ScannerError when it cannot.
  SaneDevice(std::shared_ptr<SaneSession> session, std::string name);
  ~SaneDevice();
  SaneDevice(const SaneDevice&) = delete;
  SaneDevice& operator=(const SaneDevice&) = delete;

  const std::string& name() const noexcept { return name_; }

  /// True when the device has an active option of that name.
  bool hasOption(std::string_view option);
  /// The string list of a string option (empty when it has none or is inactive).
  std::vector<std::string> stringList(std::string_view option);
  /// The numeric constraint of an int or fixed option: nullopt when it has none.
  std::optional<std::pair<double, double>> range(std::string_view option);
  /// Whether the word list (or range) of a numeric option admits `value` exactly.
  bool admits(std::string_view option, double value);
  SANE_Unit unit(std::string_view option);

  std::optional<std::string> getString(std::string_view option);
  std::optional<double> getNumber(std::string_view option);

  /// Sets a string option to the list entry that matches `value` without regard to case.
  /// Raises a ScannerError when the option is missing or refuses the value.
  OptionResult setString(std::string_view option, std::string_view value);
  /// Sets an int or fixed option to `value`, clamped and rounded to its constraint first; a
  /// bool option to `value` != 0.
  OptionResult setNumber(std::string_view option, double value, Rounding rounding = Rounding::Nearest);

  /// Starts a frame. Returns the status: GOOD, or NO_DOCS and the like for the caller to
  /// judge; never raises for a device condition.
  SANE_Status start();
  SANE_Parameters parameters();
  /// Reads up to `size` bytes; `got` receives the count. Returns the status as sane_read does.
  /// Consecutive reads that bring data are made in one hand-off to the worker (for a tenth of
  /// a second at most); a status that ends such a run after bytes came is given by the next read.
  /// When it raises an unanswered error, the read may still write into `buffer` later: the
  /// caller hands the buffer's owner to keep().
  SANE_Status read(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  /// Keeps `buffer` alive until a read given up has returned.
  void keep(std::shared_ptr<void> buffer);
  /// Ends the acquisition in progress (sane_cancel); harmless when none runs.
  void cancel() noexcept;
  /// sane_cancel from another thread, as SANE allows, to end a start or a read that waits on
  /// the device: it returns SANE_STATUS_CANCELLED. The frame still counts as started. Made by
  /// the device's cancelling worker and waited for up to the call limit: a cancel that does
  /// not return in time gives the device up.
  void interrupt() noexcept;
  /// The errno of the process's own shortage (EMFILE, ENFILE) that the last failing call
  /// left, or 0: a back end reports running out of descriptors as an I/O error.
  int systemShortage() const noexcept { return shortage_->load(); }

 private:
  int index(std::string_view option);  // -1 when absent or inactive
  const SANE_Option_Descriptor* descriptor(int index);
  void control(int index, SANE_Action action, void* value, std::size_t size, SANE_Int* info, const std::string& what);
  SANE_Status call(std::function<SANE_Status()> work, const std::string& action, bool watched = false);
  void afterSet(SANE_Int info);

  std::shared_ptr<SaneSession> session_;
  std::string name_;
  SANE_Handle handle_ = nullptr;
  bool started_ = false;
  std::optional<SANE_Status> pendingStatus_;  // ended a run of reads that had brought bytes
  std::shared_ptr<SaneWorker> worker_;  // makes this handle's calls
  std::shared_ptr<SaneWorker> canceller_;  // makes interrupt()'s sane_cancel while worker_ waits
  std::atomic<bool> lost_{false};  // a call was given up: no further call on this handle
  std::shared_ptr<std::atomic<int>> shortage_ = std::make_shared<std::atomic<int>>(0);  // set by the worker
  std::mutex cancelMutex_;  // one sane_cancel at a time, whichever thread calls it
  std::map<std::string, int, std::less<>> indexes_;  // rebuilt after SANE_INFO_RELOAD_OPTIONS
};

}  // namespace autotallix
