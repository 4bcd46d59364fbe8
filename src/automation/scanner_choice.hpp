// Choosing the scanner outside the dialog: the selection of "Select Scanner" run on a form of
// its own, with the operator's pick made by a chooser the caller gives (the CLI's terminal,
// or a fixed device and source for a host).
#pragma once

#include <autotallix/configuration.hpp>

#include <memory>

#include "core/private_api.hpp"

namespace autotallix {

struct ComponentState;
class ScannerChooser;

/// Runs the scanner selection with `chooser` and returns what the store then holds (an empty
/// device when nothing was chosen). A change of the duplex choice is saved as the dialog would.
AUTOTALLIX_PRIVATE_API ChosenScanner selectScanner(ComponentState& state, std::shared_ptr<ScannerChooser> chooser);

/// A chooser that picks `device` and `source`, after checking that SANE finds the device and
/// that it offers the source: error 1010 for a device not found, 5 for a source not offered.
AUTOTALLIX_PRIVATE_API std::shared_ptr<ScannerChooser> fixedChooser(ComponentState& state, const std::string& device,
                                             const std::string& source);

}  // namespace autotallix
