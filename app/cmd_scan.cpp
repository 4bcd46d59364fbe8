// scan and setup: the two methods of TallixClass.
#include <unistd.h>

#include <autotallix/tallix_class.hpp>

#include <cstdio>

#include "cli.hpp"
#include "core/component_state.hpp"

namespace autotallix::cli {

int scan(const Args& args) {
  if (args.size() != 2) return usage("scan DIR NAME");
  ComponentState& state = ComponentState::process();
  if (::isatty(STDERR_FILENO)) {
    state.onProgress = [](const JobProgress& progress) {
      if (progress.phase == JobPhase::Scanning) std::fprintf(stderr, "\rScanned pages: %d", progress.done);
    };
  }
  TallixClass scanner;
  const std::int16_t status = scanner.fnTallixCmd(args[0], args[1]);
  if (state.onProgress) std::fputc('\n', stderr);
  if (status == 0) std::printf("%s\n", scanner.lastPdf().c_str());
  return status == 0 ? 0 : 1;
}

int setup(const Args& args) {
  if (!args.empty()) return usage("setup");
  TallixClass scanner;
  return scanner.fnTallixSetup() == 0 ? 0 : 1;
}

}  // namespace autotallix::cli
