// devices and select-scanner: listing the SANE devices and choosing the one later scans use.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_chooser.hpp"
#include "automation/scanner_choice.hpp"
#include "cli.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::cli {
namespace {

// Lists the devices and asks on the terminal; an empty answer or end of input cancels.
class TerminalChooser final : public ScannerChooser {
 public:
  // Returns nothing both when there are no devices and when the user gives up, so found and
  // cancelled tell the caller which it was. The current choice only marks a line of the list; it
  // is not offered as a default answer.
  std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>& devices,
                                      const ScannerChoice& current) override {
    found = !devices.empty();
    if (!found) return std::nullopt;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      std::fprintf(stderr, "%2zu) %s  %s %s%s\n", i + 1, devices[i].name.c_str(), devices[i].vendor.c_str(),
                   devices[i].model.c_str(), devices[i].name == current.device ? "  (current)" : "");
    }
    // The list counts from 1, but pick returns an index from 0, which can be used on devices as it
    // is.
    const auto device = pick("Scanner", devices.size());
    if (!device) return cancel();
    const ScannerDevice& chosen = devices[*device];
    ScannerChoice choice{chosen.name, {}};
    // The source is asked for only when there are at least two; otherwise choice.source stays
    // empty.
    if (chosen.sources.size() > 1) {
      for (std::size_t i = 0; i < chosen.sources.size(); ++i) {
        std::fprintf(stderr, "%2zu) %s\n", i + 1, chosen.sources[i].c_str());
      }
      const auto source = pick("Source", chosen.sources.size());
      // Giving up here drops the device picked just before as well, so no half-made choice is
      // returned.
      if (!source) return cancel();
      choice.source = chosen.sources[*source];
    }
    return choice;
  }

  bool found = false;      // there were scanners to choose from
  bool cancelled = false;  // the user gave no answer

 private:
  std::optional<ScannerChoice> cancel() {
    cancelled = true;
    return std::nullopt;
  }

  // Asks until it gets a number from 1 to count, and returns it less 1: with count 3, "2" gives 1,
  // while "0" and "4" bring the question back. A RuntimeError from toInt32 also just repeats the
  // question.
  static std::optional<std::size_t> pick(const char* what, std::size_t count) {
    for (;;) {
      std::fprintf(stderr, "%s (1-%zu, empty to cancel): ", what, count);
      std::string line;
      // End of input has to leave the loop: every further getline would fail too and the prompt
      // would repeat forever.
      if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
      try {
        const long n = toInt32(line);
        // The lower bound matters: 0 would pass the test against count, and 0 - 1 would turn into
        // a huge index.
        if (n >= 1 && static_cast<std::size_t>(n) <= count) return static_cast<std::size_t>(n - 1);
      } catch (const RuntimeError&) {
      }
    }
  }
};

// A cancelled pick changes nothing: say so, and what later scans still use.
int reportCancelledChoice(const ChosenScanner& kept) {
  if (kept.device.empty()) {
    std::fprintf(stderr, "Cancelled: no scanner is chosen.\n");
  } else {
    std::fprintf(stderr, "Cancelled: the scanner stays %s (%s).\n", kept.productName.c_str(), kept.device.c_str());
  }
  // 1, not the 2 of an error, so a script can tell a cancelled choice from a failed one.
  return 1;
}

}  // namespace

int devices(const Args& args) {
  if (!args.empty()) return usage("devices");
  ComponentState& state = ComponentState::process();
  SaneScannerControl scanner(state);
  const std::string current = state.store().getDefault(scanner_key::Device);
  const std::vector<ScannerDevice> found = scanner.devices();
  // Goes to standard error, so standard output stays empty for a script; the exit code is still 0.
  if (found.empty()) std::fprintf(stderr, "No scanners found.\n");
  for (const ScannerDevice& device : found) {
    // The fields are separated by tabs, and the mark takes two columns either way, so the names
    // line up. Only an exact match with the stored device name gets the star.
    std::printf("%s%s\t%s %s\t%s\t%s\n", device.name == current ? "* " : "  ", device.name.c_str(),
                device.vendor.c_str(), device.model.c_str(), device.type.c_str(), joined(device.sources).c_str());
  }
  return 0;
}

int selectScanner(const Args& args) {
  ScannerChoice choice;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // As the last word, "--source" fails this test and, for its leading dashes, the next one too,
    // so it ends in the usage line. Given twice, the later source wins.
    if (args[i] == "--source" && i + 1 < args.size()) {
      choice.source = args[++i];
    } else if (choice.device.empty() && !args[i].starts_with("--")) {
      choice.device = args[i];
    } else {
      return usage("select-scanner");
    }
  }
  // The terminal chooser asks for a source itself and would ignore this one, so a source is
  // accepted only along with a device.
  if (choice.device.empty() && !choice.source.empty()) return usage("select-scanner");

  ComponentState& state = ComponentState::process();
  // A presenter that is already set is kept.
  if (!state.presenter) state.presenter = std::make_shared<StderrPresenter>();
  // Stays null when a device was named. The pointer keeps its concrete type because found and
  // cancelled are read after the selection.
  const auto terminal = choice.device.empty() ? std::make_shared<TerminalChooser>() : nullptr;
  const ChosenScanner chosen =
      selectScanner(state, terminal ? terminal : fixedChooser(state, choice.device, choice.source));
  // The selection passes over a failed pick silently; a cancelled pick keeps the earlier choice.
  if (terminal && !terminal->found) return reportError(err::ScannerError, "No scanners found");
  // Must come before the test for an empty device: a cancel with no earlier choice also leaves the
  // device empty and would be reported as error 2 instead of 1.
  if (terminal && terminal->cancelled) return reportCancelledChoice(chosen);
  if (chosen.device.empty()) return reportError(err::ScannerError, "No scanner chosen");
  std::printf("Scanner: %s (%s%s)\n", chosen.productName.c_str(), chosen.device.c_str(),
              chosen.source.empty() ? "" : (", " + chosen.source).c_str());
  std::printf("Duplex capability: %s\n", chosen.duplexCapable ? "yes" : "no");
  return 0;
}

}  // namespace autotallix::cli
