#include "stop_signals.hpp"

#include <dlfcn.h>
#include <signal.h>

#include <autotallix/tallix_class.hpp>

#include <array>
#include <atomic>

namespace autotallix::cli {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The scan that a stop signal cancels; a signal handler can reach nothing else.
std::atomic<TallixClass*> interruptible{nullptr};
std::array<struct sigaction, kStopSignals.size()> previous{};

using SigactionCall = int (*)(int, const struct sigaction*, struct sigaction*);

SigactionCall systemSigaction() {
  static const auto call = reinterpret_cast<SigactionCall>(::dlsym(RTLD_NEXT, "sigaction"));
  return call;
}

bool isStopSignal(int signal) {
  for (const int stop : kStopSignals) {
    if (signal == stop) return true;
  }
  return false;
}

extern "C" void cancelOnSignal(int) {
  if (TallixClass* scanner = interruptible.load()) scanner->cancel();
}

}  // namespace

StopSignalsCancel::StopSignalsCancel(TallixClass& scanner) {
  struct sigaction action {};
  action.sa_handler = cancelOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) systemSigaction()(kStopSignals[i], &action, &previous[i]);
  interruptible = &scanner;
}

StopSignalsCancel::~StopSignalsCancel() {
  interruptible = nullptr;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) systemSigaction()(kStopSignals[i], &previous[i], nullptr);
}

}  // namespace autotallix::cli

// Scanner drivers run in this program's process, and some set SIGTERM back to its default from
// their reader threads (the SANE test back end does at every page), which would let a stop
// signal end the program without its PDF. While a scan can be cancelled, a change of a stop
// signal's handling by anyone but the program itself is not made; the caller is told the
// handling there is.
extern "C" __attribute__((visibility("default"))) int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  using namespace autotallix::cli;
  if (action != nullptr && interruptible.load() != nullptr && isStopSignal(signal)) {
    return systemSigaction()(signal, nullptr, old);
  }
  return systemSigaction()(signal, action, old);
}
