/*
 * Puts failures into the component's terms: an errno becomes a numbered RuntimeError that names
 * the action, the file and the system's reason, and a caught exception becomes a text for people.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "core/safe_file.hpp"

namespace autotallix {

RuntimeError fileError(int errnoValue, const std::string& action, const std::string& path) {
  // An errno without a case below, EBUSY for example, keeps this number.
  int number = err::PathFileAccessError;
  switch (errnoValue) {
    case ENOENT: number = err::FileNotFound; break;
    case ENOTDIR: number = err::PathNotFound; break;
    case EACCES:
    case EPERM:
    case EROFS: number = err::PermissionDenied; break;
    case ENOSPC:
    case EDQUOT: number = err::DiskFull; break;
    case EEXIST: number = err::FileAlreadyExists; break;
    case EIO: number = err::DeviceIOError; break;
    default: break;
  }
  // A file written under a temporary name is named as the operator knows it: its final name.
  return RuntimeError(number, action + " \"" + finalNameOf(path) + "\": " + std::strerror(errnoValue));
}

std::string failureText(const std::exception& error) {
  // The dynamic type decides, so a RuntimeError caught as a plain std::exception still gives its
  // description.
  if (const auto* runtime = dynamic_cast<const RuntimeError*>(&error)) return runtime->description();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Out of memory";
  return error.what();
}

}  // namespace autotallix
