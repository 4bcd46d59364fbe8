// Choosing a scanner: the devices there are, and the operator's pick among them. The CLI
// chooses on a terminal or from its arguments, the dialog through a Qt chooser.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace autotallix {

struct ScannerDevice {
  std::string name;    // the SANE device name, e.g. "test:0"
  std::string vendor;
  std::string model;
  std::string type;
  std::vector<std::string> sources;  // e.g. "Flatbed", "Automatic Document Feeder"
};

struct ScannerChoice {
  std::string device;
  std::string source;  // empty: the device's own default
};

class ScannerChooser {
 public:
  virtual ~ScannerChooser() = default;
  /// The operator's pick, or nullopt when the choice was cancelled.
  virtual std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>& devices,
                                              const ScannerChoice& current) = 0;

  /// Lists the devices afresh (a scanner switched on since the list was made).
  using LookAgain = std::function<std::vector<ScannerDevice>()>;
  /// The pick, where the chooser may offer to look for the devices again (the dialog's, when
  /// none was found); by default the pick among `devices`.
  virtual std::optional<ScannerChoice> chooseOrLookAgain(const std::vector<ScannerDevice>& devices,
                                                         const ScannerChoice& current, const LookAgain&) {
    return choose(devices, current);
  }
};

}  // namespace autotallix
