// Watches a device for stalls: when the page loop waits on the device and nothing arrives for
// the stall limit, the watchdog's own thread calls the stall action once (the scanner control
// cancels the device with it, which SANE allows from another thread). Time spent while the
// loop is not waiting (saving a page) does not count. A host's request to stop, raised as a
// flag from any thread, is seen within a tenth of a second of a wait and ends it the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace autotallix {

class StallWatchdog {
 public:
  /// A `limit` of zero waits for ever. `stopAsked` is polled during a wait; `onStop(true)`
  /// runs for a stall, `onStop(false)` for a request to stop, once, on the watchdog's thread.
  StallWatchdog(std::chrono::milliseconds limit, std::function<bool()> stopAsked, std::function<void(bool stalled)> onStop);
  /// Stops the watchdog and waits for its thread.
  ~StallWatchdog();
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;

  /// The loop waits on the device from now on: the limit runs from now.
  void arm() noexcept;
  /// Data arrived: the limit runs again from now.
  void progress() noexcept;
  /// The loop no longer waits on the device.
  void disarm() noexcept;
  /// The stop action has run.
  bool fired() const noexcept { return fired_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  void watch();

  std::chrono::milliseconds limit_;
  std::function<bool()> stopAsked_;
  std::function<void(bool)> onStop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<Clock::rep> lastProgress_{0};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace autotallix
