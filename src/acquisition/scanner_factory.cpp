#include "acquisition/scanner_factory.hpp"

#include "acquisition/sane_scanner_control.hpp"

namespace autotallix {

// The device itself is found on first use, so that creating a form never waits for SANE.
std::unique_ptr<ScannerControl> makeScannerControl(ComponentState& state) {
  return std::make_unique<SaneScannerControl>(state);
}

}  // namespace autotallix
