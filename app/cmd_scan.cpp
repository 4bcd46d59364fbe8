// scan and setup: the two methods of TallixClass.
#include <unistd.h>

#include <autotallix/tallix_class.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "job/job_outcome.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "stop_signals.hpp"

namespace autotallix::cli {
namespace {

// DIR and NAME as the job will use them, or the error that refuses them before the scanner is
// opened: an empty DIR would put the pages at the root of the file system, an empty NAME makes
// a hidden ".pdf", and a NAME with a slash writes somewhere else than DIR.
struct ScanTarget {
  std::string folder;  // absolute, so that what is printed names the files wherever one is
  std::string name;
};

ScanTarget scanTarget(const std::string& dir, const std::string& name) {
  if (dir.empty()) throw RuntimeError(err::InvalidProcedureCall, "DIR is empty: give the folder to scan into");
  if (name.empty()) throw RuntimeError(err::InvalidProcedureCall, "NAME is empty: give the PDF's name without .pdf");
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    throw RuntimeError(err::InvalidProcedureCall,
                       "NAME \"" + name + "\" is not a file name: give the folder as DIR and the name without a /");
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) throw RuntimeError(err::PathNotFound, "Path not found \"" + dir + "\"");
  std::string text = folder.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  if (!std::filesystem::is_directory(folder, ec)) {
    throw RuntimeError(err::PathNotFound, "Path not found \"" + text + "\": DIR must be an existing folder");
  }
  return {text, name};
}

// What to do about a message, where the operator can do something.
std::string_view guidanceFor(const Message& message) {
  struct Guidance {
    std::string_view start;  // how the message's listed text starts
    std::string_view what;
  };
  static constexpr Guidance kGuidance[] = {
      {"Scanner not found",
       "List the scanners with \"autotallix devices\" and choose one with \"autotallix select-scanner DEVICE\"."},
      {"The scanner ", "Check the scanner (its paper, cover and connection), then scan what is missing."},
      {"Type mismatch: \"", "Store a usable value with \"autotallix settings set AutoTallix Defaults KEY VALUE\"; "
                            "autotallix(1) says what each setting takes."},
  };
  for (const Guidance& guidance : kGuidance) {
    if (message.text.starts_with(guidance.start)) return guidance.what;
  }
  return {};
}

// The job's messages on standard error, in the words for a person (unless the boxes showed them
// there already), each with what to do.
void printMessages(const std::vector<Message>& messages, bool shownAlready) {
  for (const Message& message : messages) {
    const std::string words = wordsForPeople(message);
    if (!shownAlready) std::fprintf(stderr, "%s: %s\n", kMessageTitle.data(), words.c_str());
    if (const std::string_view guidance = guidanceFor(message); !guidance.empty()) {
      std::fprintf(stderr, "  %.*s\n", static_cast<int>(guidance.size()), guidance.data());
    }
  }
}

// Each step of the job on one line of the terminal, updated in place while it runs.
class TerminalProgress {
 public:
  void operator()(const Progress& progress) {
    if (started_ && progress.phase != phase_) std::fputc('\n', stderr);
    started_ = true;
    phase_ = progress.phase;
    switch (progress.phase) {
      case Phase::Scanning:
        if (progress.done == 0 && progress.total == 0) {
          std::fputs("\rScanning...", stderr);
        } else {
          std::fprintf(stderr, "\rScanned pages: %d", progress.done);
        }
        break;
      case Phase::Recognising:
        showRecognising(progress.done, progress.total);
        break;
      case Phase::Converting:
      case Phase::Stamping:
      case Phase::Filing:
        std::fprintf(stderr, "\r%s %d of %d", name(progress.phase), progress.done, progress.total);
        break;
    }
    std::fflush(stderr);
  }

  void end() const {
    if (started_) std::fputc('\n', stderr);
  }

 private:
  static const char* name(Phase phase) {
    switch (phase) {
      case Phase::Converting:
        return "Converting to PDF";
      case Phase::Stamping:
        return "Stamping";
      case Phase::Filing:
        return "Filing";
      default:
        return "";
    }
  }

  bool started_ = false;
  Phase phase_ = Phase::Scanning;
};

}  // namespace

int scan(const Args& args) {
  if (args.size() != 2) return usage("scan");
  const ScanTarget target = scanTarget(args[0], args[1]);
  ComponentState& state = ComponentState::process();
  TallixClass scanner;
  TerminalProgress progress;
  const bool showProgress = ::isatty(STDERR_FILENO) != 0;
  if (showProgress) scanner.onProgress([&progress](const Progress& step) { progress(step); });
  std::int16_t status = 1;
  {
    const StopSignalsCancel stopSignals(scanner);
    status = scanner.fnTallixCmd(target.folder, target.name);
  }
  progress.end();
  // Standard output keeps the PDF's path alone.
  if (const std::int32_t blank = scanner.blankPagesLeftOut(); blank > 0) {
    std::fprintf(stderr, "Blank pages left out of the PDF: %d\n", static_cast<int>(blank));
  }
  if (status == 0) {
    std::printf("%s\n", scanner.lastPdf().c_str());
    return 0;
  }
  // Shown already where the boxes went to standard error (with "ShowMessages" off they would
  // otherwise be in the run log only).
  const bool shownOnTerminal =
      state.g_blnShowMessages && dynamic_cast<StderrPresenter*>(state.presenter.get()) != nullptr;
  printMessages(scanner.messages(), shownOnTerminal);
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
