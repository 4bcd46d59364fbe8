// The default services of a component state: the settings store at its default path, the
// message presenter that suits the process (a Qt box where a display is present, standard
// error otherwise) and the SANE scanner back end. Services a test injected are kept.
#pragma once

namespace autotallix {

struct ComponentState;

void ensureServices(ComponentState& state);

}  // namespace autotallix
