#include "core/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>

namespace autotallix {
namespace {

// What a driver's open of a device, with its pipes and files, may take at once.
constexpr rlim_t kHeadroom = 8;

}  // namespace

int descriptorShortage() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return errno == EMFILE || errno == ENFILE ? errno : 0;
  rlim_t open = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(dir);
  // The count holds the folder's own descriptor, which the caller does not hold.
  return open - 1 + kHeadroom >= limit.rlim_cur ? EMFILE : 0;
}

}  // namespace autotallix
