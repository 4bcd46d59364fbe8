// The scan job: one scan from start to end in one of three modes, and its outcome.
#pragma once

#include <cstdint>
#include <string>

namespace autotallix {

struct ComponentState;

namespace mode {
inline constexpr std::int16_t Setup = 0;     // show the setup dialog modally
inline constexpr std::int16_t Silent = 1;    // scan with the saved parameters, never show the form
inline constexpr std::int16_t TestScan = 2;  // scan from the open dialog, which stays open
}  // namespace mode

/// Marks a job as running for its lifetime; refuses one that would overlap another with
/// RuntimeError 1001. Taken before anything shared is touched, the services' creation
/// included: the state is the whole process's.
class JobGuard {
 public:
  JobGuard(ComponentState& state, std::int16_t mode);
  ~JobGuard();
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;

 private:
  ComponentState& state_;
  bool* flag_ = nullptr;
};

/// Runs one job under its own JobGuard; the status is 0 for success, 1 for failure (always 0
/// for setup and for an unknown mode). A scan succeeds when it saved pages and this job's own
/// conversion produced a PDF that exists. Raises RuntimeError for a stored value that cannot
/// be read (13, 6, 9), an error of the form's initialisation, and a job that would overlap one
/// in progress (1001).
std::int16_t fnScan(ComponentState& state, const std::string& strPath, const std::string& strFileName,
                    std::int16_t mode);

/// fnScan for a caller that holds the job's guard already.
std::int16_t runScanJob(ComponentState& state, const std::string& strPath, const std::string& strFileName,
                        std::int16_t mode);

}  // namespace autotallix
