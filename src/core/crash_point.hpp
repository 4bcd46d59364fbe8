// Named points on the road of a file or a filing where a fault test can kill the process.
//
// When the environment variable AUTOTALLIX_CRASH_AT holds the name of a point, the process
// kills itself there with SIGKILL, exactly as a power cut or an operator's kill -9 would end
// it; a test then checks what was left on disk and in the database. Without the variable the
// point costs one getenv.
#pragma once

#include "core/private_api.hpp"

namespace autotallix {

AUTOTALLIX_PRIVATE_API void crashPoint(const char* name) noexcept;

}  // namespace autotallix
