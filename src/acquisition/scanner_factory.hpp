// The scanner back end of a new form: the SANE scanner control on the device kept in the
// settings (else SANE_DEFAULT_DEVICE, else the first device found).
#pragma once

#include <memory>

namespace autotallix {

struct ComponentState;
class ScannerControl;

std::unique_ptr<ScannerControl> makeScannerControl(ComponentState& state);

}  // namespace autotallix
