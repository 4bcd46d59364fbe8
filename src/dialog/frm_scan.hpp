// The setup form frmScan, as a model without any toolkit.
//
// Every job creates it (a silent job too: the scanner and image controls live on it), and
// creating it runs its initialisation, which loads every control from the settings store and,
// through the change handlers, writes some keys back: "StampText" always, the target-application
// keys as the installed applications allow. The check boxes (all but chkDuplexCapability), the
// two options and the stamp text are saved the moment they change; the two lists and the folder
// only by "Close / Save". The Qt view binds to it when the dialog is shown; silent work never
// loads Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/image_control.hpp"
#include "acquisition/scan_form.hpp"
#include "dialog/setup_form.hpp"
#include "settings/setting_checks.hpp"

namespace autotallix {

struct ComponentState;

/// Runs the scan job in test mode (2) on the open form; hands back the job's status.
using TestScanCallback = std::function<std::int16_t()>;

/// The version shown in the title.
inline constexpr const char* kFormVersion = "1.0.5";

class FrmScan final : public ScanForm, public SetupForm {
 public:
  /// Creates the form and runs Form_Initialize. Raises the errors of the initialisation: those
  /// of the scanner control, 13 for a stored "PixelType" or "DPI" that is not a number (or a
  /// check box's key that is neither a number nor "True" / "False"), 6 for one beyond 16 bits,
  /// 380 for a list index beyond its list.
  FrmScan(ComponentState& state, std::unique_ptr<ScannerControl> scanner, TestScanCallback testScan);
  ~FrmScan() override;
  FrmScan(const FrmScan&) = delete;
  FrmScan& operator=(const FrmScan&) = delete;

  /// Shows the dialog modally and returns when it closes. Raises a RuntimeError (NoDisplay)
  /// when no display can be used.
  void showModal();

  // The form's procedures, each run in the order the form's logic needs them.
  void fnGetSettings();
  void fnSaveSettings();
  bool fnSwitchOptions();
  void fnCheckApplicationExistance();

  /// Checks the text-recognition languages typed into txtOcrLanguage; the job that creates
  /// the form hands it the text layer's check. Without one, the languages are not checked.
  LanguageCheck checkLanguages;

  /// The values the next job would refuse or correct: the stored ones, and the two lists'
  /// selections as "Close / Save" would store them, each as the settings' rules describe it.
  /// lblMsg shows the first after each of the operator's actions.
  std::vector<SettingProblem> settingProblems() const;

  // SetupForm
  void btClose_Click() override;
  void btScan_Click() override;
  void btSelectScanner_Click() override;
  bool perform(const std::function<void()>& action) override;

  // ScanForm
  ScannerControl& ctrlTwain() override;
  ImageControl& ctrlImage() override;
  void setMousePointer(int pointer) override;
  void setScannerCaption(const std::string& caption) override;
  void setDuplexCapability(std::int16_t value) override;
  std::int16_t duplexCapability() const override;
  void setDuplexEnabled(bool enabled) override;
  void setDuplex(std::int16_t value) override;

 private:
  void Form_Initialize();
  void connectHandlers();
  void optionClick();
  void saveCheckBox(const char* key, const CheckBox& box);
  void changedByCode();
  void showScanner(const std::string& productName);
  // lblMsg shows the first value a job would refuse or correct, else its own note.
  void showSettingProblems();

  ComponentState& state_;
  std::unique_ptr<ScannerControl> ctrlTwain_;
  ImageControl ctrlImage_;
  TestScanCallback testScan_;
  int actionDepth_ = 0;  // > 0 while an operator's action runs
  // The last languages checked and the orientation model, with their verdicts: the check loads
  // the recognition engine.
  mutable std::map<std::string, std::optional<SettingProblem>> checkedLanguages_;
};

}  // namespace autotallix
