// A component state on a settings store of its own that starts empty (no "AppPath" either),
// and the setup form created on it with a scripted scanner.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialog/frm_scan.hpp"
#include "scripted_scanner.hpp"
#include "support/test_support.hpp"

namespace autotallix::test {

using Keys = std::map<std::string, std::string>;

/// A stored value to start from: application ("AutoTallix" when empty), key, value.
struct Stored {
  std::string application;
  std::string key;
  std::string value;
};

struct FormFixture {
  FormFixture() : presenter(std::make_shared<RecordingPresenter>()), script(std::make_shared<ScannerScript>()) {
    state.settings = std::make_shared<SettingsStore>(dir / "settings.db");
    state.presenter = presenter;
  }

  void store(const std::vector<Stored>& values) {
    for (const auto& v : values) {
      state.settings->save(v.application.empty() ? "AutoTallix" : v.application, "Defaults", v.key, v.value);
    }
  }

  std::unique_ptr<FrmScan> open(TestScanCallback testScan = {}) {
    return std::make_unique<FrmScan>(state, std::make_unique<ScriptedScanner>(script), std::move(testScan));
  }

  /// The component's keys as they are stored now.
  Keys keys() const {
    Keys result;
    for (const auto& entry : state.settings->list("AutoTallix", "Defaults")) result[entry.key] = entry.value;
    return result;
  }

  TempDir dir;
  ComponentState state;
  std::shared_ptr<RecordingPresenter> presenter;
  std::shared_ptr<ScannerScript> script;
};

}  // namespace autotallix::test
