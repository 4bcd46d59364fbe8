/*
 * Asks the system about a path with stat, which follows symbolic links, or cuts its text at the
 * last "/" without touching the disk.
 */
#include "core/file_names.hpp"

#include <sys/stat.h>

namespace autotallix {

bool isOrdinaryFile(const std::string& path, std::int64_t* size) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size) *size = static_cast<std::int64_t>(info.st_size);
  return true;
}

std::string bareFileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a.pdf" the slash is at 0, and the cut would leave an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace autotallix
