#include "dialog/qt_loader.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "dialog/qt_view_module.hpp"

namespace autotallix {
namespace {

constexpr const char* kModuleFile = "libautotallix_qt.so";

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string modulePath() {
  if (const char* file = std::getenv("AUTOTALLIX_QT_MODULE"); file != nullptr && *file != '\0') return file;
  const std::filesystem::path built = std::filesystem::path(AUTOTALLIX_QT_MODULE_DIR) / kModuleFile;
  std::error_code ec;
  if (std::filesystem::exists(built, ec)) return built.string();
  return (std::filesystem::path(AUTOTALLIX_QT_MODULE_INSTALL_DIR) / kModuleFile).string();
}

// The loaded module: process-wide like the Qt libraries it brings, and never unloaded.
struct LoadedModule {
  QtViewModule* view = nullptr;
  std::string error;

  LoadedModule() {
    const std::string path = modulePath();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      error = "The Qt view module " + path + " cannot be loaded: " + (why ? why : "unknown error");
      return;
    }
    auto entry = reinterpret_cast<QtViewEntryPoint>(::dlsym(handle, kQtViewEntryPoint));
    if (entry == nullptr) {
      error = "The Qt view module " + path + " has no entry point " + kQtViewEntryPoint;
      return;
    }
    view = entry();
    if (view == nullptr) error = "The Qt view module " + path + " gave no view";
  }
};

}  // namespace

QtViewModule* loadQtView(std::string* whyNot) {
  static LoadedModule module;
  if (module.view == nullptr && whyNot != nullptr) *whyNot = module.error;
  return module.view;
}

bool displayMayBePresent() {
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

}  // namespace autotallix
