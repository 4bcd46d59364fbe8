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
#include <memory>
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
  // What the watchdog thread shares with the deadline; it outlives the deadline while the
  // thread ends.
  struct Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool expired = false;
    std::list<std::function<void()>> aborts;
  };
  static void watch(const std::shared_ptr<Watch>& watch, Clock::time_point at);

  bool limited_;
  std::chrono::milliseconds limit_;
  Clock::time_point at_;
  std::shared_ptr<Watch> watch_;
  std::thread watchdog_;  // started by the first guard
};

}  // namespace autotallix
