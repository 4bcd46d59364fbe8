#include "acquisition/driver_signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace autotallix {

void shieldFromDriverSignals() noexcept {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  // A signal raised by a write in this thread stays pending on it and is never delivered.
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace autotallix
