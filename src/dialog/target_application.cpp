// The choice of the document-library application that finished documents are filed into:
// only installed applications are offered, and "AddToTallix" / "AddToMurvane" are kept in step
// with "Add Scanned File to".
#include "core/component_state.hpp"
#include "core/text_forms.hpp"
#include "dialog/frm_scan.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// An application is installed for the current user when its "EmployeeId" exists and is not
// exactly "NA".
bool installed(const SettingsStore& store, std::string_view application) {
  return store.get(application, kDefaultsSection, "EmployeeId", "NA") != "NA";
}

}  // namespace

void FrmScan::fnCheckApplicationExistance() {
  const SettingsStore& store = state_.store();
  const bool murvane = installed(store, "Murvane");
  if (!murvane) {
    optMurvane.setSelected(false);
    optMurvane.enabled = false;
  }
  const bool tallix = installed(store, "Tallix");
  if (!tallix) {
    optTallix.setSelected(false);
    optTallix.enabled = false;
  }
  if (!murvane && !tallix) {
    chkAddTo.enabled = false;
    chkAddTo.setValue(0);
  }
}

bool FrmScan::fnSwitchOptions() {
  SettingsStore& store = state_.store();
  if (chkAddTo.value() == 0) {
    optMurvane.enabled = false;
    optTallix.enabled = false;
    store.saveDefault("AddToMurvane", "0");
    store.saveDefault("AddToTallix", "0");
    optMurvane.setSelected(false);
    optTallix.setSelected(false);
  } else {
    optMurvane.enabled = true;
    optTallix.enabled = true;
    // Selecting one runs its handler, which saves both keys: the second read sees that.
    optMurvane.setSelected(toBoolean(store.getDefault("AddToMurvane", 0L), "AddToMurvane"));
    optTallix.setSelected(toBoolean(store.getDefault("AddToTallix", 0L), "AddToTallix"));
  }
  fnCheckApplicationExistance();
  return false;
}

void FrmScan::optionClick() {
  SettingsStore& store = state_.store();
  store.saveDefault("AddToMurvane", booleanForm(optMurvane.selected()));
  store.saveDefault("AddToTallix", booleanForm(optTallix.selected()));
}

}  // namespace autotallix
