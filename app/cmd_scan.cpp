// scan and setup: the two methods of TallixClass.
#include <unistd.h>

#include <autotallix/tallix_class.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.hpp"
#include "core/component_state.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "stop_signals.hpp"

namespace autotallix::cli {

int scan(const Args& args) {
  if (args.size() != 2) return usage("scan");
  ComponentState& state = ComponentState::process();
  TallixClass scanner;
  const bool showProgress = ::isatty(STDERR_FILENO) != 0;
  if (showProgress) {
    scanner.onProgress([phase = Phase::Scanning](const Progress& progress) mutable {
      if (progress.phase == Phase::Scanning) std::fprintf(stderr, "\rScanned pages: %d", progress.done);
      if (progress.phase != Phase::Recognising) return;
      if (phase != Phase::Recognising) std::fputc('\n', stderr);
      phase = Phase::Recognising;
      showRecognising(progress.done, progress.total);
    });
  }
  std::int16_t status = 1;
  {
    const StopSignalsCancel stopSignals(scanner);
    status = scanner.fnTallixCmd(args[0], args[1]);
  }
  if (showProgress) std::fputc('\n', stderr);
  if (status == 0) {
    std::printf("%s\n", scanner.lastPdf().c_str());
    return 0;
  }
  // The job's messages, repeated on standard error with their details: with "ShowMessages"
  // off they would otherwise be in the run log only, and the log holds their listed texts
  // only. Where the boxes went to standard error, the messages with a detail come again.
  const bool shownOnTerminal =
      state.g_blnShowMessages && dynamic_cast<StderrPresenter*>(state.presenter.get()) != nullptr;
  for (const JobMessage& message : state.job.messages) {
    if (!message.detail.empty()) {
      std::fprintf(stderr, "%s: %s (%s)\n", kMessageTitle.data(), message.text.c_str(), message.detail.c_str());
    } else if (!shownOnTerminal) {
      std::fprintf(stderr, "%s: %s\n", kMessageTitle.data(), message.text.c_str());
    }
  }
  if (!scanner.lastPdf().empty()) std::fprintf(stderr, "Pages kept in %s\n", scanner.lastPdf().c_str());
  std::fprintf(stderr, "Run log: %s\n", runLogPath(state).c_str());
  return 1;
}

int setup(const Args& args) {
  if (!args.empty()) return usage("setup");
  TallixClass scanner;
  return scanner.fnTallixSetup() == 0 ? 0 : 1;
}

}  // namespace autotallix::cli
