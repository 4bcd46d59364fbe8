// The signals that stop the command line while it scans: Ctrl+C (SIGINT), SIGTERM (a service
// manager, `timeout`) and SIGHUP (a closed terminal). Each cancels the job as a host's cancel
// does: the pages so far are kept in a PDF and nothing is filed. A second signal of the same
// kind ends the program at once.
#pragma once

namespace autotallix {
class TallixClass;
}

namespace autotallix::cli {

/// Installs the handlers for its lifetime and restores the ones before it.
class StopSignalsCancel {
 public:
  explicit StopSignalsCancel(TallixClass& scanner);
  ~StopSignalsCancel();
  StopSignalsCancel(const StopSignalsCancel&) = delete;
  StopSignalsCancel& operator=(const StopSignalsCancel&) = delete;
};

}  // namespace autotallix::cli
