// The scanner selection behind the dialog's "Select Scanner": the operator picks the source,
// its product name goes to the form, and whether it can scan duplex goes to the form and to the
// setting "DuplexCapability". Every step goes on past a failing one.
#pragma once

namespace autotallix {

struct ComponentState;
class ScanForm;

void fnSelectScanner(ComponentState& state, ScanForm& form);

}  // namespace autotallix
