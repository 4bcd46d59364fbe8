// Finding and opening the component's modules: code with heavy dependencies (the Qt view, the
// text recognition) that is loaded with dlopen only when it is needed.
//
// A module is the file named by its environment variable when that is set, else the file of
// that name in the folder "autotallix" beside the loaded library (for a program with the
// component linked in, the same folder seen from the program's), so a relocated install finds
// its own modules and never a build tree's. A module, once opened, stays loaded for the life of
// the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/error.hpp"

namespace autotallix {

/// Where the module `fileName` ("libautotallix_qt.so") is looked for; `overrideVariable` names
/// the environment variable that may give the file instead.
std::string modulePath(const char* fileName, const char* overrideVariable);

/// Opens the module at `path` and returns its entry point `entryPoint`, or nullptr with
/// `whyNot` set to "<what> <path> cannot be loaded: <reason>" (or "... has no entry point ...").
void* openModuleEntry(const std::string& path, const char* entryPoint, const std::string& what, std::string* whyNot);

/// What the module `fileName`'s entry point `entryPoint` (a `Module* (*)()`) gives, the module
/// opened on the first call, process-wide like the libraries it brings. A module that cannot
/// be loaded, or that gives nothing, is looked for again on the next call (it may have been
/// installed since); raises a RuntimeError (`error`) that says why, `what` naming the module.
template <typename Module>
Module& loadedModule(const char* fileName, const char* overrideVariable, const char* entryPoint,
                     const std::string& what, std::int32_t error) {
  static std::mutex mutex;
  static Module* module = nullptr;
  const std::lock_guard lock(mutex);
  if (module != nullptr) return *module;
  std::string whyNot;
  const std::string path = modulePath(fileName, overrideVariable);
  auto entry = reinterpret_cast<Module* (*)()>(openModuleEntry(path, entryPoint, what, &whyNot));
  if (entry != nullptr && (module = entry()) == nullptr) whyNot = what + " " + path + " gave nothing";
  if (module == nullptr) throw RuntimeError(error, whyNot);
  return *module;
}

}  // namespace autotallix
