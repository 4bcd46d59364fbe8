// Finding and opening the component's modules: code with heavy dependencies (the Qt view, the
// text recognition) that is loaded with dlopen only when it is needed.
//
// A module is the file named by its environment variable when that is set, else the file of
// that name in the folder "autotallix" beside the loaded library (for a program with the
// component linked in, the same folder seen from the program's), so a relocated install finds
// its own modules and never a build tree's. A module, once opened, stays loaded for the life of
// the process.
#pragma once

#include <string>

namespace autotallix {

/// Where the module `fileName` ("libautotallix_qt.so") is looked for; `overrideVariable` names
/// the environment variable that may give the file instead.
std::string modulePath(const char* fileName, const char* overrideVariable);

/// Opens the module at `path` and returns its entry point `entryPoint`, or nullptr with
/// `whyNot` set to "<what> <path> cannot be loaded: <reason>" (or "... has no entry point ...").
void* openModuleEntry(const std::string& path, const char* entryPoint, const std::string& what, std::string* whyNot);

}  // namespace autotallix
