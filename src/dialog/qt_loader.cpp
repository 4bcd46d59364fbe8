/*
 * Settles the Qt view module's load inside the constructor of one function-local static, so the
 * first loadQtView call fixes the outcome, a view or an error text, and later calls repeat it. The
 * display test reads only the environment and does not depend on that load.
 */
#include "dialog/qt_loader.hpp"

#include <cstdlib>
#include <mutex>

#include "core/module_loader.hpp"
#include "dialog/qt_view_module.hpp"

namespace autotallix {
namespace {

constexpr const char* kModuleFile = "libautotallix_qt.so";

// A variable that is set but empty counts as unset.
bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The loaded module: process-wide like the Qt libraries it brings, and never unloaded.
struct LoadedModule {
  QtViewModule* view = nullptr;
  std::string error;

  LoadedModule() {
    const std::string path = modulePath(kModuleFile, "AUTOTALLIX_QT_MODULE");
    auto entry = reinterpret_cast<QtViewEntryPoint>(openModuleEntry(path, kQtViewEntryPoint, "The Qt view module", &error));
    if (entry == nullptr) return;
    view = entry();
    if (view == nullptr) error = "The Qt view module " + path + " gave no view";
  }
};

}  // namespace

QtViewModule* loadQtView(std::string* whyNot) {
  // C++ runs this initialisation once even when threads race here. A failed load is not retried.
  static LoadedModule module;
  if (module.view == nullptr && whyNot != nullptr) *whyNot = module.error;
  return module.view;
}

bool displayMayBePresent() {
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

}  // namespace autotallix
