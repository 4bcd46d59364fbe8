// Filing a finished PDF into the chosen document library (`g_strApplication`): one new record
// in `in letters` and a copy of the file, named by the record's number, in the library folder.
#pragma once

#include <string>

namespace autotallix {

struct ComponentState;

/// Opens the target's document database and files `file` into it. Failures are reported as a
/// code-9 message; nothing is returned.
void fnAddToApplication(ComponentState& state, const std::string& file);

}  // namespace autotallix
