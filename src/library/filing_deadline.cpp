#include "library/filing_deadline.hpp"

#include <algorithm>

namespace autotallix {

FilingDeadline::FilingDeadline(std::chrono::milliseconds limit)
    : limited_(limit.count() > 0), limit_(limit), at_(Clock::now() + limit), watch_(std::make_shared<Watch>()) {}

FilingDeadline::~FilingDeadline() {
  {
    std::lock_guard lock(watch_->mutex);
    watch_->stopping = true;
  }
  watch_->wake.notify_all();
  // Not joined: waiting for a woken thread to be scheduled would cost every filing a
  // scheduler's delay on a busy machine. It holds the watch it shares, and only ends.
  if (watchdog_.joinable()) watchdog_.detach();
}

void FilingDeadline::watch(const std::shared_ptr<Watch>& watch, Clock::time_point at) {
  std::unique_lock lock(watch->mutex);
  if (!watch->wake.wait_until(lock, at, [&] { return watch->stopping; })) {
    watch->expired = true;
    for (const auto& abort : watch->aborts) abort();
  }
}

bool FilingDeadline::passed() const { return limited_ && Clock::now() >= at_; }

std::chrono::milliseconds FilingDeadline::left() const {
  if (!limited_) return std::chrono::milliseconds::max();
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()));
}

unsigned long FilingDeadline::secondsLeft() const {
  if (!limited_) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left() + std::chrono::milliseconds(999));
  return static_cast<unsigned long>(std::max<long long>(1, seconds.count()));
}

FilingDeadline::Guard::Guard(const FilingDeadline* deadline, std::function<void()> abort)
    : deadline_(deadline && deadline->limited_ ? deadline : nullptr) {
  if (!deadline_) return;
  Watch& watch = *deadline_->watch_;
  std::lock_guard lock(watch.mutex);
  if (watch.expired || deadline_->passed()) abort();
  entry_ = watch.aborts.insert(watch.aborts.end(), std::move(abort));
  // The watchdog starts with the first call that may block: a filing whose database never
  // blocks in a driver (the embedded file ends its own waits) needs no thread.
  if (!deadline_->watchdog_.joinable()) {
    auto* self = const_cast<FilingDeadline*>(deadline_);
    self->watchdog_ = std::thread(&FilingDeadline::watch, deadline_->watch_, deadline_->at_);
  }
}

FilingDeadline::Guard::~Guard() {
  if (!deadline_) return;
  std::lock_guard lock(deadline_->watch_->mutex);
  deadline_->watch_->aborts.erase(entry_);
}

}  // namespace autotallix
