#include "automation/scan_job.hpp"

#include "acquisition/scanner_control.hpp"
#include "automation/services.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "dialog/frm_scan.hpp"
#include "job/job_checks.hpp"
#include "job/job_outcome.hpp"
#include "job/job_road.hpp"
#include "ocr/text_layer_writer.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

constexpr std::int32_t kPageLimit = 100;

FrmScan& ensureForm(ComponentState& state) {
  if (!state.form) {
    ensureServices(state);
    ComponentState* owner = &state;
    state.form = std::make_shared<FrmScan>(state, state.makeScanner(), [owner] {
      return fnScan(*owner, owner->g_strPath, owner->g_strFileName, mode::TestScan);
    });
    state.form->checkLanguages = checkOcrLanguages;
  }
  return *state.form;
}

// Unloads the form when the job that loaded it for itself ends, also on an error.
struct FormUnloader {
  ComponentState& state;
  bool active;
  ~FormUnloader() {
    if (active) state.form.reset();
  }
};

}  // namespace

JobGuard::JobGuard(ComponentState& state, std::int16_t jobMode) : state_(state) {
  std::lock_guard lock(state.jobMutex);
  const bool setup = jobMode == mode::Setup;
  // A test scan runs inside the open setup dialog; everything else needs the component idle.
  const bool busy = state.scanRunning || (jobMode != mode::TestScan && state.setupRunning);
  if (busy) {
    throw RuntimeError(err::JobInProgress, "Another scan job is running in this process; try again when it has ended");
  }
  flag_ = setup ? &state.setupRunning : &state.scanRunning;
  *flag_ = true;
  // From here a host's cancel is this job's, also while its form and device are being made.
  state.cancelRequested = false;
}

JobGuard::~JobGuard() {
  std::lock_guard lock(state_.jobMutex);
  *flag_ = false;
}

std::int16_t fnScan(ComponentState& state, const std::string& strPath, const std::string& strFileName,
                    std::int16_t jobMode) {
  JobGuard guard(state, jobMode);
  return runScanJob(state, strPath, strFileName, jobMode);
}

std::int16_t runScanJob(ComponentState& state, const std::string& strPath, const std::string& strFileName,
                        std::int16_t jobMode) {
  if (jobMode != mode::Setup && jobMode != mode::Silent && jobMode != mode::TestScan) {
    state.g_arrResolution.fill();
    state.g_strPath = strPath;
    state.g_strFileName = strFileName;
    return 0;
  }
  state.g_arrResolution.fill();
  state.g_strPath = strPath;
  state.g_strFileName = strFileName;

  if (jobMode == mode::Setup) {
    FormUnloader unload{state, true};
    ensureForm(state).showModal();
    return 0;
  }

  // Every stored value the job will read is checked before anything is made: a value it
  // cannot use fails the call here, not after a batch has been fed.
  refuseUnusableSettings(state);
  SettingsStore& store = state.store();
  const bool invert = toBoolean(store.getDefault("Invert", 0L), "Invert");
  const bool duplex = toBoolean(store.getDefault("Duplex", 0L), "Duplex");
  const std::int32_t dpiIndex = toInt32(store.getDefault("DPI", 1L), "DPI");
  const std::int32_t pixelType = toInt32(store.getDefault("PixelType", 0L), "PixelType");
  const std::int32_t resolution = state.g_arrResolution.at(dpiIndex);

  const bool skipBlankPages = toBoolean(store.getDefault("SkipBlankPages", 0L), "SkipBlankPages");

  beginJob(state);
  state.job.skipBlankPages = skipBlankPages;
  if (const std::optional<std::string> problem = outputFolderProblem(state.g_strPath)) {
    reportNotScanned(state, *problem);
    return concludeJob(state);
  }
  FormUnloader unload{state, jobMode == mode::Silent};
  FrmScan& form = ensureForm(state);
  // The form's initialisation settles the target application.
  if (const std::optional<std::string> problem = filingTargetProblem(state)) {
    reportNotScanned(state, *problem);
    return concludeJob(state);
  }
  scanAndHandOff(state, form, ScanParameters{false, resolution, pixelType, kPageLimit, duplex, invert});
  return concludeJob(state);
}

}  // namespace autotallix
