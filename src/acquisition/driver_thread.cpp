#include "acquisition/driver_thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace autotallix {
namespace {

// More than the frames of a call into a back end take above the variables it leaves unset.
constexpr std::size_t kClearedStack = 32 * 1024;

// Kept out of line and out of the address sanitizer's reach, so that the memory cleared is the
// thread's own stack just below the caller's frame, where the next call's frames will lie.
[[gnu::noinline]] [[gnu::no_sanitize_address]] void clearStackBelow() {
  // A word at a time, not a byte: this runs before every call into a back end. No memset,
  // which the address sanitizer would check against what earlier frames left marked there.
  volatile std::uint64_t area[kClearedStack / sizeof(std::uint64_t)];
  for (volatile std::uint64_t& word : area) word = 0;
}

}  // namespace

void shieldFromDriverSignals() noexcept {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  // A signal raised by a write in this thread stays pending on it and is never delivered.
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

void callOnClearedStack(const std::function<void()>& call) {
  clearStackBelow();
  call();
}

}  // namespace autotallix
