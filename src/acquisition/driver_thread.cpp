#include "acquisition/driver_thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstddef>

namespace autotallix {
namespace {

// More than the frames of a call into a back end take above the variables it leaves unset.
constexpr std::size_t kClearedStack = 32 * 1024;

// Kept out of line and out of the address sanitizer's reach, so that the memory cleared is the
// thread's own stack just below the caller's frame, where the next call's frames will lie.
[[gnu::noinline]] [[gnu::no_sanitize_address]] void clearStackBelow() {
  volatile unsigned char area[kClearedStack];
  for (volatile unsigned char& byte : area) byte = 0;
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
