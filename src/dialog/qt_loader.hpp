// Finding and loading the Qt view module.
//
// The module is looked for at $AUTOTALLIX_QT_MODULE (a file), else in the build's library
// folder, else in the installed one. It is loaded once, on first need, and stays loaded for
// the life of the process (Qt cannot be unloaded safely).
#pragma once

#include <string>

namespace autotallix {

class QtViewModule;

/// The module's view object, or nullptr when the module cannot be loaded (`whyNot` then
/// says why).
QtViewModule* loadQtView(std::string* whyNot = nullptr);

/// Whether the environment names a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM). Cheap:
/// loads nothing. Only when this holds is the module worth loading for a box.
bool displayMayBePresent();

}  // namespace autotallix
