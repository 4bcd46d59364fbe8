#include "core/module_loader.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>

namespace autotallix {
namespace {

// The file of the loaded object that holds this code: the library, or a program that has the
// component linked in (the CLI). Never a path from the build: an installed library must not
// load a module of another build.
std::filesystem::path ownFile(bool* isProgram) {
  Dl_info info{};
  link_map* map = nullptr;
  *isProgram = false;
  if (::dladdr1(reinterpret_cast<void*>(&modulePath), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return map->l_name;
  }
  // The main program has no name in the loader's list.
  *isProgram = true;
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

std::string modulePath(const char* fileName, const char* overrideVariable) {
  if (const char* file = std::getenv(overrideVariable); file != nullptr && *file != '\0') return file;
  bool isProgram = false;
  const std::filesystem::path own = ownFile(&isProgram);
  const char* relative = isProgram ? AUTOTALLIX_MODULE_DIR_FROM_PROGRAM : AUTOTALLIX_MODULE_DIR_FROM_LIBRARY;
  return (own.parent_path() / relative / fileName).lexically_normal().string();
}

void* openModuleEntry(const std::string& path, const char* entryPoint, const std::string& what, std::string* whyNot) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    *whyNot = what + " " + path + " cannot be loaded: " + (why ? why : "unknown error");
    return nullptr;
  }
  void* entry = ::dlsym(handle, entryPoint);
  if (entry == nullptr) *whyNot = what + " " + path + " has no entry point " + entryPoint;
  return entry;
}

}  // namespace autotallix
