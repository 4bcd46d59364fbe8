#include <autotallix/tallix_class.hpp>

#include <cmath>
#include <cstdio>

#include "automation/scan_job.hpp"
#include "automation/services.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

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

std::int16_t TallixClass::fnTallixCmd(const Variant& strPath, const Variant& strFileName) {
  const std::string folder = variantToString(strPath);
  const std::string name = variantToString(strFileName);
  ui_ = mode::Silent;
  lastPdf_.clear();
  // The guard first: the services and the job's record are shared by every object.
  JobGuard guard(state_, ui_);
  ensureServices(state_);
  const std::int16_t status = runScanJob(state_, folder, name, ui_);
  if (status == 0) lastPdf_ = state_.job.pdfFile;
  return status;
}

std::int16_t TallixClass::fnTallixSetup() {
  ui_ = mode::Setup;
  JobGuard guard(state_, ui_);
  ensureServices(state_);
  strPath_ = state_.store().getDefault("AppPath", "NA");
  strFileName_ = "SetupTest";
  lastPdf_.clear();
  return runScanJob(state_, strPath_, strFileName_, ui_);
}

}  // namespace autotallix
