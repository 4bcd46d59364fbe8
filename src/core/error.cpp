#include "core/error.hpp"

#include <cerrno>
#include <cstring>

namespace autotallix {

RuntimeError fileError(int errnoValue, const std::string& action, const std::string& path) {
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
  return RuntimeError(number, action + " \"" + path + "\": " + std::strerror(errnoValue));
}

}  // namespace autotallix
