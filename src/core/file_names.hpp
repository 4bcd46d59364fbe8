// Small facts about paths that several stages need, in one place: whether a path names an
// ordinary file (a folder of that name does not count), and the parts of a path around its
// last "/".
#pragma once

#include <cstdint>
#include <string>

#include "core/private_api.hpp"

namespace autotallix {

/// True when `path` names an existing ordinary file; its size goes to `size` when given.
bool isOrdinaryFile(const std::string& path, std::int64_t* size = nullptr);

/// The part after the last "/" (the whole path when it has none).
std::string bareFileName(const std::string& path);

/// The part before the last "/": "." when there is none, "/" for a file at the root.
AUTOTALLIX_PRIVATE_API std::string folderOf(const std::string& path);

}  // namespace autotallix
