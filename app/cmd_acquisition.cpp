// devices and select-scanner: listing the SANE devices and choosing the one later scans use.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_chooser.hpp"
#include "acquisition/scanner_selection.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "cli.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::cli {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The operator's choice given on the command line.
class FixedChooser final : public ScannerChooser {
 public:
  explicit FixedChooser(ScannerChoice choice) : choice_(std::move(choice)) {}
  std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>& devices, const ScannerChoice&) override {
    for (const ScannerDevice& device : devices) {
      if (device.name != choice_.device) continue;
      if (!choice_.source.empty() && !device.sources.empty()) {
        bool offered = false;
        for (const std::string& source : device.sources) offered = offered || source == choice_.source;
        if (!offered) {
          throw RuntimeError(err::InvalidProcedureCall, "\"" + device.name + "\" has no source \"" + choice_.source +
                                                            "\" (it has: " + joined(device.sources) + ")");
        }
      }
      return choice_;
    }
    throw RuntimeError(err::ScannerError, "No scanner \"" + choice_.device + "\" found; see autotallix devices");
  }

 private:
  ScannerChoice choice_;
};

// Lists the devices and asks on the terminal; an empty answer or end of input cancels.
class TerminalChooser final : public ScannerChooser {
 public:
  std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>& devices,
                                      const ScannerChoice& current) override {
    if (devices.empty()) {
      std::fprintf(stderr, "No scanners found.\n");
      return std::nullopt;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
      std::fprintf(stderr, "%2zu) %s  %s %s%s\n", i + 1, devices[i].name.c_str(), devices[i].vendor.c_str(),
                   devices[i].model.c_str(), devices[i].name == current.device ? "  (current)" : "");
    }
    const auto device = pick("Scanner", devices.size());
    if (!device) return std::nullopt;
    const ScannerDevice& chosen = devices[*device];
    ScannerChoice choice{chosen.name, {}};
    if (chosen.sources.size() > 1) {
      for (std::size_t i = 0; i < chosen.sources.size(); ++i) {
        std::fprintf(stderr, "%2zu) %s\n", i + 1, chosen.sources[i].c_str());
      }
      const auto source = pick("Source", chosen.sources.size());
      if (!source) return std::nullopt;
      choice.source = chosen.sources[*source];
    }
    return choice;
  }

 private:
  static std::optional<std::size_t> pick(const char* what, std::size_t count) {
    for (;;) {
      std::fprintf(stderr, "%s (1-%zu, empty to cancel): ", what, count);
      std::string line;
      if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
      try {
        const long n = toInt32(line);
        if (n >= 1 && static_cast<std::size_t>(n) <= count) return static_cast<std::size_t>(n - 1);
      } catch (const RuntimeError&) {
      }
    }
  }
};

}  // namespace

int devices(const Args& args) {
  if (!args.empty()) return usage("devices");
  ComponentState& state = ComponentState::process();
  SaneScannerControl scanner(state);
  const std::string current = state.store().getDefault(scanner_key::Device);
  const std::vector<ScannerDevice> found = scanner.devices();
  if (found.empty()) std::fprintf(stderr, "No scanners found.\n");
  for (const ScannerDevice& device : found) {
    std::printf("%s%s\t%s %s\t%s\t%s\n", device.name == current ? "* " : "  ", device.name.c_str(),
                device.vendor.c_str(), device.model.c_str(), device.type.c_str(), joined(device.sources).c_str());
  }
  return 0;
}

int selectScanner(const Args& args) {
  ScannerChoice choice;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--source" && i + 1 < args.size()) {
      choice.source = args[++i];
    } else if (choice.device.empty() && !args[i].starts_with("--")) {
      choice.device = args[i];
    } else {
      return usage("select-scanner [DEVICE] [--source SOURCE]");
    }
  }
  if (choice.device.empty() && !choice.source.empty()) return usage("select-scanner [DEVICE] [--source SOURCE]");

  ComponentState& state = ComponentState::process();
  if (!state.presenter) state.presenter = std::make_shared<StderrPresenter>();
  if (!choice.device.empty()) {
    // Checked before the selection, whose steps would pass over an unknown name silently.
    FixedChooser check(choice);
    SaneScannerControl probe(state);
    check.choose(probe.devices(), {});
    state.chooser = std::make_shared<FixedChooser>(choice);
  } else {
    state.chooser = std::make_shared<TerminalChooser>();
  }
  SettingsStore& store = state.store();
  SimpleScanForm form(std::make_unique<SaneScannerControl>(state));
  form.duplex = toInt16(store.getDefault("Duplex", 0L), "Duplex");
  form.onDuplexChanged = [&store](std::int16_t value) { store.saveDefault("Duplex", integerForm(value)); };
  fnSelectScanner(state, form);
  form.ctrlTwain().CloseSource();

  const std::string device = store.getDefault(scanner_key::Device);
  if (device.empty()) {
    std::fprintf(stderr, "No scanner chosen.\n");
    return 1;
  }
  const std::string source = store.getDefault(scanner_key::Source);
  std::printf("Scanner: %s (%s%s)\n", form.scannerCaption.c_str(), device.c_str(),
              source.empty() ? "" : (", " + source).c_str());
  std::printf("Duplex capability: %s\n", form.duplexCapability() ? "yes" : "no");
  return 0;
}

}  // namespace autotallix::cli
