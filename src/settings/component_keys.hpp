// The keys the component reads in its own section ("AutoTallix"/"Defaults").
//
// Anything may be stored there, but a key the component does not read changes nothing: a
// typo ("Dip" for "DPI") is told apart from a setting here.
#pragma once

#include <span>
#include <string_view>

#include "core/private_api.hpp"

namespace autotallix {

/// Every key the component reads in "AutoTallix"/"Defaults", as the README spells it.
std::span<const std::string_view> componentKeys();

/// True when the component reads `key` (compared without regard to case).
AUTOTALLIX_PRIVATE_API bool isComponentKey(std::string_view key);

/// The component's key that `key` most likely misspells (at most two letters off, without
/// regard to case), or "" when none is that close.
AUTOTALLIX_PRIVATE_API std::string_view likelyComponentKey(std::string_view key);

}  // namespace autotallix
