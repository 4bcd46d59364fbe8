// The time a filing may take, and a watchdog that holds it to it.
//
// A database server that stops answering would hold a driver call for ever (libpq waits in
// poll() without a limit under SQLEndTran, and TCP keep-alives are answered by a server's
// kernel even when the server itself is stopped). Each blocking call of a filing runs under a
// `Guard`: when the deadline passes while the call blocks, the watchdog thread runs the abort
// that the guard was given (an ODBC connection shuts its sockets down), so the call returns
// with an error and the filing can end. Drivers' own time-outs (login, query, busy) are set
// from the time that is left, so most waits end by themselves first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace autotallix {

class FilingDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  /// A deadline `limit` from now; a limit of zero or less is none (calls may wait for ever).
  explicit FilingDeadline(std::chrono::milliseconds limit);
  ~FilingDeadline();
  FilingDeadline(const FilingDeadline&) = delete;
  FilingDeadline& operator=(const FilingDeadline&) = delete;

  bool limited() const noexcept { return limited_; }
  std::chrono::milliseconds limit() const noexcept { return limit_; }
  /// True once the deadline has passed.
  bool passed() const;
  /// The time left, at least one second, for a driver's time-out in seconds; 0 without a limit.
  unsigned long secondsLeft() const;
  std::chrono::milliseconds left() const;

  /// While a guard lives, the deadline's passing runs its abort (on the watchdog's thread; at
  /// once when the deadline has passed already).
  class Guard {
   public:
    Guard(const FilingDeadline* deadline, std::function<void()> abort);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    const FilingDeadline* deadline_;
    std::list<std::function<void()>>::iterator entry_;
  };

 private:
  void watch();

  bool limited_;
  std::chrono::milliseconds limit_;
  Clock::time_point at_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool expired_ = false;
  mutable std::list<std::function<void()>> aborts_;
  std::thread watchdog_;  // started by the first guard
};

}  // namespace autotallix
