#include "dialog/qt_loader.hpp"

#include <dlfcn.h>
#include <link.h>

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

// The file of the loaded object that holds this code: the library, or a program that has the
// component linked in (the CLI). Never a path from the build: an installed library must not
// load a module of another build.
std::filesystem::path ownFile(bool* isProgram) {
  Dl_info info{};
  link_map* map = nullptr;
  *isProgram = false;
  if (::dladdr1(reinterpret_cast<void*>(&loadQtView), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return map->l_name;
  }
  // The main program has no name in the loader's list.
  *isProgram = true;
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::string modulePath() {
  if (const char* file = std::getenv("AUTOTALLIX_QT_MODULE"); file != nullptr && *file != '\0') return file;
  bool isProgram = false;
  const std::filesystem::path own = ownFile(&isProgram);
  const char* relative = isProgram ? AUTOTALLIX_QT_MODULE_FROM_PROGRAM : AUTOTALLIX_QT_MODULE_FROM_LIBRARY;
  return (own.parent_path() / relative / kModuleFile).lexically_normal().string();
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
