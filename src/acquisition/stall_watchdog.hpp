// Watches a device for stalls: when the page loop waits on the device and nothing arrives for
// the stall limit, the watchdog's own thread calls the stall action once (the scanner control
// cancels the device with it, which SANE allows from another thread). Time spent while the
// loop is not waiting (saving a page) does not count.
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
  /// A `limit` of zero never fires and starts no thread.
  StallWatchdog(std::chrono::milliseconds limit, std::function<void()> onStall);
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
  /// The stall action has run.
  bool fired() const noexcept { return fired_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  void watch();

  std::chrono::milliseconds limit_;
  std::function<void()> onStall_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<Clock::rep> lastProgress_{0};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace autotallix
