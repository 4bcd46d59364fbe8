/*
 * Kills the process with SIGKILL when the environment variable equals the given name; no
 * destructor or exit handler runs.
 */
#include "core/crash_point.hpp"

#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace autotallix {

void crashPoint(const char* name) noexcept {
  const char* wanted = std::getenv("AUTOTALLIX_CRASH_AT");
  if (wanted != nullptr && std::strcmp(wanted, name) == 0) ::raise(SIGKILL);
}

}  // namespace autotallix
