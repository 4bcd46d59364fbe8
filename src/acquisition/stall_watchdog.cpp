/*
 * Runs a background thread that sleeps until armed, then checks a stop request and a progress
 * deadline at least every kPoll. The waiting loop moves the deadline through an atomic timestamp,
 * while mutex_ and wake_ carry arming and shutdown to the thread. Once the stop action has been
 * called the thread ends, so arming again has no effect.
 */
#include "acquisition/stall_watchdog.hpp"

#include "acquisition/driver_thread.hpp"

namespace autotallix {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(100);
}

StallWatchdog::StallWatchdog(std::chrono::milliseconds limit, std::function<bool()> stopAsked,
                             std::function<void(bool)> onStop)
    : limit_(limit), stopAsked_(std::move(stopAsked)), onStop_(std::move(onStop)) {
  // Started last, when all the other members it reads are initialised.
  thread_ = std::thread([this] { watch(); });
}

StallWatchdog::~StallWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StallWatchdog::arm() noexcept {
  lastProgress_.store(Clock::now().time_since_epoch().count());
  {
    // Under the lock, so the notification cannot fall between the thread's check and its wait.
    std::lock_guard lock(mutex_);
    armed_.store(true);
  }
  wake_.notify_all();
}

void StallWatchdog::progress() noexcept { lastProgress_.store(Clock::now().time_since_epoch().count()); }

void StallWatchdog::disarm() noexcept { armed_.store(false); }

void StallWatchdog::watch() {
  shieldFromDriverSignals();  // its stop action reaches the driver
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (!armed_.load()) {
      wake_.wait(lock);
      continue;
    }
    // Runs with mutex_ held, so the callback must not call arm().
    const bool stopNow = stopAsked_ && stopAsked_();
    // Progress moves the deadline on without waking this thread: it looks again when the
    // deadline it knew has passed.
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = limit_.count() == 0
                                           ? Clock::time_point::max()
                                           : Clock::time_point(Clock::duration(lastProgress_.load())) + limit_;
    if (!stopNow && now < deadline) {
      wake_.wait_until(lock, std::min(deadline, now + kPoll));
      continue;
    }
    fired_.store(true);
    lock.unlock();
    onStop_(!stopNow);
    return;
  }
}

}  // namespace autotallix
