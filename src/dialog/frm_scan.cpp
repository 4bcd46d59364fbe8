/*
 * Runs the setup form's logic: it loads the stored settings into the controls, saves them back and
 * starts test scans. Construction connects the change handlers before it loads, so a loaded value
 * that changes a control passes through the same handler as an operator's change. An operator's
 * action runs inside perform, which logs and reports errors and refreshes the note in lblMsg;
 * meanwhile actionDepth_ keeps the ScanForm setters from raising onChanged. The two lists are the
 * exception to saving at once: their selections reach the store only through fnSaveSettings.
 */
#include "dialog/frm_scan.hpp"

#include <map>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_control.hpp"
#include "acquisition/scanner_selection.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "dialog/qt_loader.hpp"
#include "dialog/qt_view_module.hpp"
#include "job/job_outcome.hpp"
#include "messages/messages.hpp"
#include "settings/setting_checks.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// lblScanner's caption where there is no scanner at all.
constexpr const char* kNoScanner = "No scanner found";

// The position in this array is the number stored as "PixelType", so reordering the entries would
// change what stored settings select.
constexpr const char* kPixelTypes[] = {"Black & White (1 Bit)", "GreyScale (8 Bit)", "RGB Color (24 Bit)",
                                       "Palette Color (8 Bit)"};

// Holds the depth counter up for the span of an operator's action.
struct DepthGuard {
  int& depth;
  // A counter rather than a flag, so that an action nested in another does not end the outer one's
  // span; the destructor counts down also when the action throws.
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

// Selects the list entry whose index a stored key holds; the error names the key and its text.
void selectStored(ComboBox& list, const SettingsStore& store, const char* key, long fallback) {
  const std::string text = store.getDefault(key, fallback);
  // Converted outside the try because toInt16 already names the key in its error. Only the list's
  // own error lacks it: "PixelType" = "7" with four entries raises 380, and the key and text are
  // appended below.
  const std::int16_t index = toInt16(text, key);
  try {
    list.setListIndex(index);
  } catch (const RuntimeError& error) {
    throw RuntimeError(error.number(), error.description() + ", from \"" + key + "\" = \"" + text + "\"");
  }
}

// A check box's stored value, read as the settings' rules read it.
std::int16_t storedCheckValue(const SettingsStore& store, const char* key) {
  return checkBoxValue(store.getDefault(key, 0L), key);
}

}  // namespace

FrmScan::FrmScan(ComponentState& state, std::unique_ptr<ScannerControl> scanner, TestScanCallback testScan)
    : state_(state), ctrlTwain_(std::move(scanner)), testScan_(std::move(testScan)) {
  // Checked before anything else because Form_Initialize dereferences the control at once.
  if (!ctrlTwain_) throw RuntimeError(err::ScannerError, "The setup form needs a scanner control");
  connectHandlers();
  Form_Initialize();
}

FrmScan::~FrmScan() = default;

void FrmScan::connectHandlers() {
  chkDuplex.onClick = [this] { saveCheckBox("Duplex", chkDuplex); };
  chkInvert.onClick = [this] { saveCheckBox("Invert", chkInvert); };
  chkMessages.onClick = [this] { saveCheckBox("ShowMessages", chkMessages); };
  chkSkipBlankPages.onClick = [this] { saveCheckBox("SkipBlankPages", chkSkipBlankPages); };
  chkOverwriteFile.onClick = [this] { saveCheckBox("Overwrite", chkOverwriteFile); };
  chkStamp.onClick = [this] { saveCheckBox("AddStamp", chkStamp); };
  chkAutoRotate.onClick = [this] { saveCheckBox("AutoRotate", chkAutoRotate); };
  chkDeskew.onClick = [this] { saveCheckBox("Deskew", chkDeskew); };
  // Saved first, so that fnSwitchOptions runs with the new "AddToApplication" value already in the
  // store.
  chkAddTo.onClick = [this] {
    saveCheckBox("AddToApplication", chkAddTo);
    fnSwitchOptions();
  };
  optTallix.onClick = [this] { optionClick(); };
  optMurvane.onClick = [this] { optionClick(); };
  txtStampText.onChange = [this] { state_.store().saveDefault("StampText", txtStampText.text()); };
  txtOcrLanguage.onChange = [this] { state_.store().saveDefault("OcrLanguage", txtOcrLanguage.text()); };
  // onPage is looked up when a page arrives, not now, so it may be set or replaced after
  // construction.
  ctrlImage_.onRefresh = [this](const PageImage& page) {
    if (onPage) onPage(page);
  };
}

void FrmScan::saveCheckBox(const char* key, const CheckBox& box) {
  state_.store().saveDefault(key, integerForm(box.value()));
}

void FrmScan::Form_Initialize() {
  SettingsStore& store = state_.store();
  ctrlTwain_->Initialize();
  showScanner(ctrlTwain_->CurrentSourceProductName());
  caption_ = std::string("Auto Tallix ") + kFormVersion;
  // Must come before the resolution list is filled below, which takes its texts from this table.
  state_.g_arrResolution.fill();

  chkDuplexCapability.setValue(storedCheckValue(store, "DuplexCapability"));
  // Only a stored 1 counts as duplex-capable; any other number is shown as 0 and locks chkDuplex.
  if (chkDuplexCapability.value() == 1) {
    chkDuplex.enabled = true;
    chkDuplex.setValue(storedCheckValue(store, "Duplex"));
  } else {
    chkDuplexCapability.setValue(0);
    chkDuplex.enabled = false;
    // The box still holds its initial 0 here, so this runs no handler and a stored "Duplex" of 1
    // survives loading; fnSaveSettings later writes the 0.
    chkDuplex.setValue(0);
  }

  for (int i = 0; i < ResolutionTable::kFilled; ++i) cmbResolution.addItem(state_.g_arrResolution.text(i));
  // "DPI" holds an index into the list, not a resolution, and the list must be filled first, since
  // setListIndex checks against its size. The fallback 1 selects the second entry.
  selectStored(cmbResolution, store, "DPI", 1);
  for (const char* type : kPixelTypes) cmbPixelType.addItem(type);
  fnGetSettings();
}

void FrmScan::fnGetSettings() {
  SettingsStore& store = state_.store();
  selectStored(cmbPixelType, store, "PixelType", 0);
  chkInvert.setValue(storedCheckValue(store, "Invert"));
  chkMessages.setValue(storedCheckValue(store, "ShowMessages"));
  chkSkipBlankPages.setValue(storedCheckValue(store, "SkipBlankPages"));
  chkOverwriteFile.setValue(storedCheckValue(store, "Overwrite"));
  chkStamp.setValue(storedCheckValue(store, "AddStamp"));
  // The fallback differs from the empty text a new box holds, so loading it runs the change
  // handler, which writes it to the store.
  txtStampText.setText(store.getDefault("StampText", "Auto Tallix"));
  txtOcrLanguage.setText(store.getDefault("OcrLanguage", ""));
  chkAutoRotate.setValue(storedCheckValue(store, "AutoRotate"));
  chkDeskew.setValue(storedCheckValue(store, "Deskew"));
  chkAddTo.setValue(storedCheckValue(store, "AddToApplication"));
  txtApplicationPath.setText(store.getDefault("AppPath", "NA"));
  if (txtApplicationPath.text().empty()) txtApplicationPath.setText("NA");
  fnCheckApplicationExistance();
  // A ticked chkAddTo has already run this through its handler, but before the application path
  // was loaded; an unticked one has not run it at all.
  fnSwitchOptions();
}

// Writes the lists and the application path, and the check boxes once more. The stamp text and the
// languages are left out because their handlers save them on each change.
void FrmScan::fnSaveSettings() {
  SettingsStore& store = state_.store();
  store.saveDefault("PixelType", integerForm(cmbPixelType.listIndex()));
  store.saveDefault("DPI", integerForm(cmbResolution.listIndex()));
  saveCheckBox("Invert", chkInvert);
  saveCheckBox("Duplex", chkDuplex);
  saveCheckBox("ShowMessages", chkMessages);
  saveCheckBox("SkipBlankPages", chkSkipBlankPages);
  saveCheckBox("Overwrite", chkOverwriteFile);
  saveCheckBox("AddStamp", chkStamp);
  saveCheckBox("AutoRotate", chkAutoRotate);
  saveCheckBox("Deskew", chkDeskew);
  saveCheckBox("AddToApplication", chkAddTo);
  store.saveDefault("AddToMurvane", booleanForm(optMurvane.selected()));
  store.saveDefault("AddToTallix", booleanForm(optTallix.selected()));
  store.saveDefault("AppPath", txtApplicationPath.text());
}

void FrmScan::btClose_Click() {
  fnSaveSettings();
  // Set last: when saving raises, the form does not count as closed.
  unloaded_ = true;
}

void FrmScan::btScan_Click() {
  // The job reports its outcome itself; the status line says it too, for "Show Messages" off.
  if (!testScan_) return;
  lblStatus.caption = "Scanning...";
  std::int16_t status = 1;
  try {
    status = testScan_();
  } catch (const RuntimeError& error) {
    lblStatus.caption = "Test scan not run: " + error.description();
    // The status line is set first, then the error goes on to the caller, so that perform can log
    // and report it.
    throw;
  }
  const JobRecord& job = state_.job;
  if (status == 0) {
    lblStatus.caption = "Test scan: " + std::to_string(job.pagesSaved) + (job.pagesSaved == 1 ? " page" : " pages") +
                        " in " + job.pdfFile;
  } else {
    const std::string reason = failureReason(job.messages);
    lblStatus.caption = "Test scan failed: " + (reason.empty() ? std::string("Scan error") : reason);
  }
}

void FrmScan::btSelectScanner_Click() { fnSelectScanner(state_, *this); }

void FrmScan::showSettingProblems() {
  const std::vector<SettingProblem> problems = settingProblems();
  // Only the first problem is shown, in the order of checkedSettingKeys.
  lblMsg.caption = problems.empty() ? std::string(kSilentScanNote) : problems.front().description;
}

bool FrmScan::perform(const std::function<void()>& action) {
  // Declared outside the try, so the depth is still above 0 while the handlers below call onError.
  DepthGuard depth(actionDepth_);
  try {
    action();
    // Inside the try as well: a failure while checking the settings makes the action count as
    // failed. An action that throws skips it, and lblMsg keeps its text.
    showSettingProblems();
    return true;
  } catch (const RuntimeError& error) {
    fnWriteLog(state_, error.number(), error.description());
    if (onError) onError(error.number(), error.description());
  } catch (const std::exception& error) {
    // A general exception carries no run-time error number, so it is reported under this one.
    fnWriteLog(state_, err::InvalidProcedureCall, error.what());
    if (onError) onError(err::InvalidProcedureCall, error.what());
  }
  return false;
}

void FrmScan::showModal() {
  const char* noDisplay =
      "The setup dialog needs a display: set DISPLAY or WAYLAND_DISPLAY, or use "
      "'autotallix settings' to change the settings on this machine";
  // Where the environment names no display, Qt is not even loaded.
  if (!displayMayBePresent()) throw RuntimeError(err::NoDisplay, noDisplay);
  std::string whyNot;
  QtViewModule* view = loadQtView(&whyNot);
  if (view == nullptr) throw RuntimeError(err::NoDisplay, "The setup dialog cannot be shown: " + whyNot);
  if (!view->onWindowThread()) {
    throw RuntimeError(err::NoDisplay,
                       "The setup dialog must be opened on the host's GUI thread (the main thread of a host without one)");
  }
  if (!view->canShowWindows()) throw RuntimeError(err::NoDisplay, noDisplay);
  // Cleared for each showing, since an earlier btClose_Click leaves it true.
  unloaded_ = false;
  showSettingProblems();
  view->runSetupDialog(*this);
}

void FrmScan::changedByCode() {
  if (actionDepth_ == 0 && onChanged) onChanged();
}

std::vector<SettingProblem> FrmScan::settingProblems() const {
  // What the next job reads: the store, where every control but the two lists is saved the
  // moment it changes; the lists as "Close / Save" will save them.
  const std::map<std::string_view, std::string> shown = {{"PixelType", integerForm(cmbPixelType.listIndex())},
                                                         {"DPI", integerForm(cmbResolution.listIndex())}};
  // Each verdict is kept because a check is costly. After "eng" is replaced by "deu", the verdict
  // on "eng" is dropped, so the map holds at most two entries. Without checkLanguages a text is
  // remembered as having no problem, so that check belongs in place before the first call.
  const LanguageCheck languages = [this](const std::string& text) {
    auto checked = checkedLanguages_.find(text);
    if (checked == checkedLanguages_.end()) {
      // One verdict kept: the languages typed change, the orientation model's stays.
      if (text != kOrientationModel) {
        std::erase_if(checkedLanguages_, [](const auto& c) { return c.first != kOrientationModel; });
      }
      checked = checkedLanguages_.emplace(text, checkLanguages ? checkLanguages(text) : std::nullopt).first;
    }
    return checked->second;
  };
  std::vector<SettingProblem> problems;
  for (const std::string_view key : checkedSettingKeys()) {
    const auto control = shown.find(key);
    const std::optional<std::string> value =
        control != shown.end() ? std::optional(control->second) : state_.store().find(kAppName, kDefaultsSection, key);
    // A key with no stored value is skipped, as there is no text to judge.
    if (!value) continue;
    if (std::optional<SettingProblem> problem = checkSetting(key, *value, languages)) problems.push_back(*problem);
  }
  return problems;
}

ScannerControl& FrmScan::ctrlTwain() { return *ctrlTwain_; }
ImageControl& FrmScan::ctrlImage() { return ctrlImage_; }

void FrmScan::setMousePointer(int pointer) {
  // An unchanged pointer raises nothing. Unlike changedByCode, a real change is announced during
  // an operator's action too.
  if (pointer == mousePointer_) return;
  mousePointer_ = pointer;
  if (onPointerChanged) onPointerChanged();
}

void FrmScan::setScannerCaption(const std::string& caption) {
  showScanner(caption);
  changedByCode();
}

// The scanner's name, its device and its source in lblScanner; without a scanner, that there is
// none.
void FrmScan::showScanner(const std::string& productName) {
  try {
    scannerDevice = ctrlTwain_->CurrentSourceDeviceName();
  } catch (const std::exception&) {
    // A scanner control that cannot name its device is treated as having none, so that the form
    // can still be shown.
    scannerDevice.clear();
  }
  lblScanner.caption = productName.empty() && scannerDevice.empty() ? kNoScanner : productName;
  // The selection has stored its source by now.
  try {
    // Read from the store rather than the control, so setScannerCaption must be called after the
    // source is saved.
    scannerSource = scannerDevice.empty() && productName.empty() ? std::string()
                                                                   : state_.store().getDefault(scanner_key::Source);
  } catch (const RuntimeError&) {
    scannerSource.clear();
  }
}
void FrmScan::setDuplexCapability(std::int16_t value) {
  chkDuplexCapability.setValue(value);
  changedByCode();
}
std::int16_t FrmScan::duplexCapability() const { return chkDuplexCapability.value(); }
void FrmScan::setDuplexEnabled(bool enabled) {
  chkDuplex.enabled = enabled;
  changedByCode();
}
void FrmScan::setDuplex(std::int16_t value) {
  // Goes through chkDuplex's handler, so a changed value is also saved as "Duplex".
  chkDuplex.setValue(value);
  changedByCode();
}

}  // namespace autotallix
