// A thin RAII layer over libsane: the library's initialisation, one open device, and its
// options read and written as values.
//
// libsane is initialised once per process however many controls use it: `SaneSession::acquire`
// hands out shared references, the first one calls sane_init and the last one to go calls
// sane_exit. A back end can hang in sane_exit, so it runs on a thread of its own and is waited
// for only up to the session's shut-down limit; a library left shutting down is waited for
// (as long again) before it is started anew. A `SaneDevice` owns one open handle and closes it
// (cancelling any frame in progress) in its destructor. Every call is checked; a failure raises
// a `ScannerError` that keeps the SANE status and the device and says sane_strstatus.
#pragma once

#include <sane/sane.h>

#include <chrono>
#include <cstdint>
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
  ScannerError(SANE_Status status, const std::string& device, const std::string& action);
  SANE_Status status() const noexcept { return status_; }
  const std::string& device() const noexcept { return device_; }

 private:
  SANE_Status status_;
  std::string device_;
};

class SaneSession : public std::enable_shared_from_this<SaneSession> {
 public:
  /// A reference on the initialised library; raises a ScannerError when sane_init fails.
  static std::shared_ptr<SaneSession> acquire();
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  /// The devices there are (name, vendor, model, type). With `withSources`, each device is
  /// opened briefly to read its source list; a device that cannot be opened lists none.
  std::vector<ScannerDevice> devices(bool withSources);

  /// How long sane_exit is waited for when the last reference goes; zero waits for ever.
  void setShutdownLimit(std::chrono::milliseconds limit) noexcept { shutdownLimit_ = limit; }

 private:
  SaneSession() = default;
  std::chrono::milliseconds shutdownLimit_{std::chrono::seconds(60)};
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
  OptionResult setNumber(std::string_view option, double value);

  /// Starts a frame. Returns the status: GOOD, or NO_DOCS and the like for the caller to
  /// judge; never raises for a device condition.
  SANE_Status start();
  SANE_Parameters parameters();
  /// Reads up to `size` bytes; `got` receives the count. Returns the status as sane_read does.
  SANE_Status read(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  /// Ends the acquisition in progress (sane_cancel); harmless when none runs.
  void cancel() noexcept;
  /// sane_cancel from another thread, as SANE allows, to end a start or a read that waits on
  /// the device: it returns SANE_STATUS_CANCELLED. The frame still counts as started.
  void interrupt() noexcept;

 private:
  int index(std::string_view option);  // -1 when absent or inactive
  const SANE_Option_Descriptor* descriptor(int index);
  void control(int index, SANE_Action action, void* value, SANE_Int* info, const char* what);
  void afterSet(SANE_Int info);

  std::shared_ptr<SaneSession> session_;
  std::string name_;
  SANE_Handle handle_ = nullptr;
  bool started_ = false;
  std::mutex cancelMutex_;  // one sane_cancel at a time, whichever thread calls it
  std::map<std::string, int, std::less<>> indexes_;  // rebuilt after SANE_INFO_RELOAD_OPTIONS
};

/// Closes `device` (sane_cancel, sane_close) on a thread of its own and waits up to `limit`
/// (zero: for ever): a back end that hangs in its close keeps only that thread and the device.
void closeWithin(std::unique_ptr<SaneDevice> device, std::chrono::milliseconds limit);

}  // namespace autotallix
