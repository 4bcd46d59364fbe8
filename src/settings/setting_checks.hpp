// What the component does with a value of one of its own keys ("AutoTallix"/"Defaults").
//
// The one place that decides which stored values a scan job refuses (a run-time error before
// the first sheet is fed), which it uses in a corrected form, and how the dialog's check boxes
// read their keys. The job asks it before it scans, `autotallix settings set` and the dialog
// warn with its words, and `setSetting` refuses with them, so all say the same. Keys of other
// applications, free-text keys and keys the component does not know are not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/private_api.hpp"

namespace autotallix {

class SettingsStore;

/// Why a value will not be used as it stands: the error number of a job that refuses it (or 0
/// when the job goes on with a corrected value), and a description that names the key, its
/// text, what the component takes and what a scan does with it.
struct SettingProblem {
  int number = 0;
  std::string description;
  /// True when a scan job refuses the value; false when it uses a corrected one.
  bool refused() const noexcept { return number != 0; }
};

/// Checks text-recognition language codes ("eng", "deu+eng"): the problem with them (not such
/// codes, or not installed), or nullopt; given `kOrientationModel`, the problem with turning
/// pages upright. The checks of "OcrLanguage" and "AutoRotate" need the recognition module;
/// the text layer's front (ocr/text_layer_writer.hpp) offers them.
using LanguageCheck = std::function<std::optional<SettingProblem>(const std::string& languages)>;

/// What the check of "AutoRotate" 1 gives the `LanguageCheck`: the orientation model, under a
/// name that no language code can have.
inline constexpr const char* kOrientationModel = "(orientation)";

/// The problem with `value` for the component's key `key` (compared without regard to case),
/// or nullopt when a scan uses it as it stands. "OcrLanguage" is checked only with `languages`.
AUTOTALLIX_PRIVATE_API std::optional<SettingProblem> checkSetting(std::string_view key, std::string_view value,
                                                                  const LanguageCheck& languages = {});

/// The keys `checkSetting` knows, in the order a scan job reads them.
std::vector<std::string_view> checkedSettingKeys();

/// The first stored value among `checkedSettingKeys` that a scan job refuses, or nullopt.
std::optional<SettingProblem> firstRefusedSetting(const SettingsStore& store, const LanguageCheck& languages = {});

/// A check box's value from its stored text: a 16-bit integer, or "True" / "False" (1 / 0), which
/// the key's other readers take too. Raises 13 (not a number) or 6 (beyond 16 bits) naming `key`.
std::int16_t checkBoxValue(std::string_view text, std::string_view key);

/// The seconds a device may deliver nothing before a scan cancels it, when "ScanTimeout" is
/// absent or negative.
inline constexpr long kDefaultScanTimeout = 60;

}  // namespace autotallix
