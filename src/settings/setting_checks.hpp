// What the component accepts in its own keys ("AutoTallix"/"Defaults").
//
// A stored value the component cannot use fails a later job or the dialog's opening with a
// run-time error; this check names the problem when the value is written instead. Keys of
// other applications, free-text keys and keys the component does not know are not checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/private_api.hpp"

namespace autotallix {

/// Why a value will not do: the error number its use would raise, and a description that
/// names the key, its text and what the component takes.
struct SettingProblem {
  int number;
  std::string description;
};

/// The problem with `value` for the component's key `key` (compared without regard to case),
/// or nullopt when the component can use it.
AUTOTALLIX_PRIVATE_API std::optional<SettingProblem> checkSetting(std::string_view key, std::string_view value);

}  // namespace autotallix
