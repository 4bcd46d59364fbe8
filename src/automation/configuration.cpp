// The scanner and settings calls of autotallix/configuration.hpp, on the process's state.
#include <autotallix/configuration.hpp>

#include <optional>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_chooser.hpp"
#include "acquisition/scanner_selection.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "automation/scan_job.hpp"
#include "automation/scanner_choice.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "ocr/text_layer_writer.hpp"
#include "settings/setting_checks.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// Answers the selection with a choice made beforehand, ignoring both the devices offered and the
// current choice, so the same selection steps can run without asking anybody.
class FixedChooser final : public ScannerChooser {
 public:
  explicit FixedChooser(ScannerChoice choice) : choice_(std::move(choice)) {}
  std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>&, const ScannerChoice&) override {
    return choice_;
  }

 private:
  ScannerChoice choice_;
};

}  // namespace

// Runs the selection with the given chooser and reports what came of it. The chooser stays in
// state.chooser after the return; a caller that wants the former one back has to restore it, as
// chooseScanner does.
ChosenScanner selectScanner(ComponentState& state, std::shared_ptr<ScannerChooser> chooser) {
  state.chooser = std::move(chooser);
  SettingsStore& store = state.store();
  SimpleScanForm form(std::make_unique<SaneScannerControl>(state));
  form.duplex = toInt16(store.getDefault("Duplex", 0L), "Duplex");
  // Each change of duplex in the form is saved at once, so there is no separate saving step after
  // the selection.
  form.onDuplexChanged = [&store](std::int16_t value) { store.saveDefault("Duplex", integerForm(value)); };
  fnSelectScanner(state, form);
  form.ctrlTwain().CloseSource();
  // Device and source are read back from the store, so the caller sees what is saved there; the
  // caption and the duplex capability come from the form.
  return {store.getDefault(scanner_key::Device), store.getDefault(scanner_key::Source), form.scannerCaption,
          form.duplexCapability() == 1};
}

std::shared_ptr<ScannerChooser> fixedChooser(ComponentState& state, const std::string& device,
                                             const std::string& source) {
  // Checked before the selection, whose steps would pass over an unknown name silently.
  SaneScannerControl probe(state);
  for (const ScannerDevice& found : probe.devices()) {
    if (found.name != device) continue;
    // The source is compared only when one was asked for and the device lists some. With the
    // sources Flatbed and ADF, asking for Feeder raises, while "" passes.
    if (!source.empty() && !found.sources.empty()) {
      bool offered = false;
      for (const std::string& name : found.sources) offered = offered || name == source;
      if (!offered) {
        throw RuntimeError(err::InvalidProcedureCall, "\"" + device + "\" has no source \"" + source +
                                                          "\" (it has: " + joined(found.sources) + ")");
      }
    }
    return std::make_shared<FixedChooser>(ScannerChoice{device, source});
  }
  throw RuntimeError(err::ScannerError, "No scanner \"" + device + "\" found");
}

std::vector<Scanner> listScanners() {
  ComponentState& state = ComponentState::process();
  // The device is the job's while one runs; no job starts while this call uses it.
  JobGuard call(state, mode::Silent);
  SaneScannerControl scanner(state);
  std::vector<Scanner> list;
  // The strings can be moved out of the devices because the scanner control is local and is not
  // asked again.
  for (ScannerDevice& device : scanner.devices()) {
    list.push_back({std::move(device.name), std::move(device.vendor), std::move(device.model),
                    std::move(device.type), std::move(device.sources)});
  }
  return list;
}

ChosenScanner chooseScanner(const std::string& device, const std::string& source) {
  ComponentState& state = ComponentState::process();
  // The device is the job's while one runs; no job starts while this call uses it.
  JobGuard call(state, mode::Silent);
  const std::shared_ptr<ScannerChooser> previous = state.chooser;
  // Puts the former chooser back on every way out, an exception included. As it is declared after
  // the job guard it is destroyed before it, so the chooser is restored while the guard is still
  // held.
  struct Restore {
    ComponentState& state;
    std::shared_ptr<ScannerChooser> chooser;
    ~Restore() { state.chooser = chooser; }
  } restore{state, previous};
  return selectScanner(state, fixedChooser(state, device, source));
}

// An empty optional tells a key that is not stored from one stored as empty text.
std::optional<std::string> getSetting(const std::string& key) {
  ComponentState& state = ComponentState::process();
  return state.store().find(kAppName, kDefaultsSection, key);
}

void setSetting(const std::string& key, const std::string& value) {
  // Only a problem that counts as refused stops the save; with any other, the value is stored as
  // given and the caller is not told.
  if (const std::optional<SettingProblem> problem = checkSetting(key, value, checkOcrLanguages);
      problem && problem->refused()) {
    throw RuntimeError(problem->number, problem->description);
  }
  ComponentState::process().store().saveDefault(key, value);
}

}  // namespace autotallix
