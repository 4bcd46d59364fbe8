#include "acquisition/stall_watchdog.hpp"

namespace autotallix {

StallWatchdog::StallWatchdog(std::chrono::milliseconds limit, std::function<void()> onStall)
    : limit_(limit), onStall_(std::move(onStall)) {
  if (limit_.count() > 0) thread_ = std::thread([this] { watch(); });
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
    std::lock_guard lock(mutex_);
    armed_.store(true);
  }
  wake_.notify_all();
}

void StallWatchdog::progress() noexcept { lastProgress_.store(Clock::now().time_since_epoch().count()); }

void StallWatchdog::disarm() noexcept { armed_.store(false); }

void StallWatchdog::watch() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (!armed_.load()) {
      wake_.wait(lock);
      continue;
    }
    // Progress moves the deadline on without waking this thread: it looks again when the
    // deadline it knew has passed.
    const Clock::time_point deadline = Clock::time_point(Clock::duration(lastProgress_.load())) + limit_;
    if (Clock::now() < deadline) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    fired_.store(true);
    lock.unlock();
    onStall_();
    return;
  }
}

}  // namespace autotallix
