#include <autotallix/tallix_class.hpp>

#include <cmath>
#include <cstdio>

#include "automation/scan_job.hpp"
#include "automation/services.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

static_assert(static_cast<int>(Phase::Scanning) == static_cast<int>(JobPhase::Scanning) &&
              static_cast<int>(Phase::Converting) == static_cast<int>(JobPhase::Converting) &&
              static_cast<int>(Phase::Stamping) == static_cast<int>(JobPhase::Stamping) &&
              static_cast<int>(Phase::Recognising) == static_cast<int>(JobPhase::Recognising) &&
              static_cast<int>(Phase::Filing) == static_cast<int>(JobPhase::Filing));

std::string variantToString(const Variant& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(Null) const { throw RuntimeError(err::InvalidUseOfNull, "Invalid use of Null"); }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(long number) const { return std::to_string(number); }
    std::string operator()(double number) const {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.15g", number);
      return buffer;
    }
    std::string operator()(bool flag) const { return flag ? "True" : "False"; }
  };
  return std::visit(Visitor{}, value);
}

TallixClass::TallixClass() : TallixClass(ComponentState::process()) {}

TallixClass::TallixClass(ComponentState& state) : state_(state) { ++state_.objectsAlive; }

TallixClass::~TallixClass() { --state_.objectsAlive; }

int TallixClass::objectsAlive() noexcept { return ComponentState::process().objectsAlive.load(); }

void TallixClass::cancel() noexcept {
  if (running_.load()) state_.cancelRequested = true;
}

// Runs one job of this object: its progress hook is the state's for the job's length.
template <typename Job>
std::int16_t TallixClass::runJob(Job&& job) {
  struct Running {
    TallixClass& object;
    std::function<void(const JobProgress&)> previous;
    ~Running() {
      object.state_.onProgress = std::move(previous);
      object.running_ = false;
    }
  } running{*this, state_.onProgress};
  if (progress_) {
    state_.onProgress = [this](const JobProgress& step) {
      progress_(Progress{static_cast<Phase>(step.phase), step.done, step.total});
    };
  }
  running_ = true;
  messages_.clear();
  // Kept also when the job raises: what it reported before the error belongs to this call.
  struct KeepMessages {
    TallixClass& object;
    ~KeepMessages() {
      try {
        object.messages_ = std::move(object.state_.job.messages);
      } catch (...) {
      }
      object.state_.job.messages.clear();
    }
  } keep{*this};
  state_.job.messages.clear();
  return job();
}

std::int16_t TallixClass::fnTallixCmd(const Variant& strPath, const Variant& strFileName) {
  const std::string folder = variantToString(strPath);
  const std::string name = variantToString(strFileName);
  ui_ = mode::Silent;
  lastPdf_.clear();
  blankPagesLeftOut_ = 0;
  // The guard first: the services and the job's record are shared by every object.
  JobGuard guard(state_, ui_);
  ensureServices(state_);
  const std::int16_t status = runJob([&] { return runScanJob(state_, folder, name, ui_); });
  // A job that failed after its PDF was written (cancelled, stopped early, not filed) still
  // names the PDF of the pages it kept; its status says that it failed.
  if (isOrdinaryFile(state_.job.pdfFile)) {
    lastPdf_ = state_.job.pdfFile;
    blankPagesLeftOut_ = state_.job.blankPagesLeftOut;
  }
  return status;
}

std::int16_t TallixClass::fnTallixSetup() {
  ui_ = mode::Setup;
  JobGuard guard(state_, ui_);
  ensureServices(state_);
  strPath_ = state_.store().getDefault("AppPath", "NA");
  strFileName_ = "SetupTest";
  lastPdf_.clear();
  blankPagesLeftOut_ = 0;
  return runJob([&] { return runScanJob(state_, strPath_, strFileName_, ui_); });
}

}  // namespace autotallix
