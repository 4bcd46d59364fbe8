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
  // The job's messages, repeated on standard error when it fails: with "ShowMessages" off
  // they would otherwise be in the run log only.
  std::vector<std::string> messages;
  state.onMessage = [&messages](long, std::string_view message) { messages.emplace_back(message); };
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
  state.onMessage = nullptr;
  if (showProgress) std::fputc('\n', stderr);
  if (status == 0) {
    std::printf("%s\n", scanner.lastPdf().c_str());
    return 0;
  }
  // Shown already where the boxes went to standard error.
  const bool shownOnTerminal =
      state.g_blnShowMessages && dynamic_cast<StderrPresenter*>(state.presenter.get()) != nullptr;
  if (!shownOnTerminal) {
    for (const std::string& message : messages) std::fprintf(stderr, "%s: %s\n", kMessageTitle.data(), message.c_str());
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
