// Finding and loading the Qt view module.
//
// The module is $AUTOTALLIX_QT_MODULE (a file), else "autotallix/libautotallix_qt.so" beside
// the loaded library (for a program with the component linked in, the same file seen from the
// program's folder), so a relocated install finds its own module and never a build tree's. It is loaded once, on first need, and stays loaded for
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
