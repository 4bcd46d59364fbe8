#include "library/filing_deadline.hpp"

#include <algorithm>

namespace autotallix {

FilingDeadline::FilingDeadline(std::chrono::milliseconds limit)
    : limited_(limit.count() > 0), limit_(limit), at_(Clock::now() + limit) {}

FilingDeadline::~FilingDeadline() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watchdog_.join();
}

void FilingDeadline::watch() {
  std::unique_lock lock(mutex_);
  if (!wake_.wait_until(lock, at_, [this] { return stopping_; })) {
    expired_ = true;
    for (const auto& abort : aborts_) abort();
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
  std::lock_guard lock(deadline_->mutex_);
  if (deadline_->expired_ || deadline_->passed()) abort();
  entry_ = deadline_->aborts_.insert(deadline_->aborts_.end(), std::move(abort));
  // The watchdog starts with the first call that may block: a filing whose database never
  // blocks in a driver (the embedded file ends its own waits) needs no thread.
  if (!deadline_->watchdog_.joinable()) {
    auto* self = const_cast<FilingDeadline*>(deadline_);
    self->watchdog_ = std::thread([self] { self->watch(); });
  }
}

FilingDeadline::Guard::~Guard() {
  if (!deadline_) return;
  std::lock_guard lock(deadline_->mutex_);
  deadline_->aborts_.erase(entry_);
}

}  // namespace autotallix
