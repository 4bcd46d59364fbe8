#include "settings/setting_checks.hpp"

#include <cctype>

#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// How the component reads a key: every reader of the key must take the value.
enum class Reading {
  Flag,         // a job as Boolean, the dialog as a check box (Invert, Duplex, ShowMessages)
  NumericFlag,  // the conversion as a number, the dialog as a check box (Overwrite, AddStamp)
  CheckBox,     // the dialog as a check box only
  Choice,       // as Boolean only (the target-application options)
  ListIndex,    // a job as an index into its table, the dialog as its list's index
  Seconds,      // a 32-bit integer of seconds; a negative one is corrected
  Languages,    // text-recognition language codes
  Switch,       // the text layer's step as 0 or 1, the dialog as a check box (Deskew)
  Orientation   // a Switch that needs the orientation model when 1 (AutoRotate)
};

struct KeyRule {
  const char* key;
  Reading reading;
  int tableHigh;     // ListIndex: the highest index of the job's own table; -1: the job has none
  int listHigh;      // ListIndex: the highest index of the dialog's list
  const char* what;  // what the component takes, for the description
  const char* corrected = "";  // what a scan does with a value it corrects
};

// In the order a scan job reads them: its own four first, then the dialog's initialisation,
// then the steps of the job's road.
constexpr KeyRule kRules[] = {
    {"Invert", Reading::Flag, 0, 0, "0 or 1 (or True or False)"},
    {"Duplex", Reading::Flag, 0, 0, "0 or 1 (or True or False)"},
    {"DPI", Reading::ListIndex, 6, 5, "0 to 5 (150, 200, 250, 300, 350, 400 dpi)"},
    {"PixelType", Reading::ListIndex, -1, 3, "0 to 3 (black and white, grey, colour, palette)"},
    {"DuplexCapability", Reading::CheckBox, 0, 0, "0 or 1"},
    {"ShowMessages", Reading::Flag, 0, 0, "0 or 1 (or True or False)"},
    {"Overwrite", Reading::NumericFlag, 0, 0, "0 or 1",
     "a job's form ticks its box and stores 1 instead"},
    {"AddStamp", Reading::NumericFlag, 0, 0, "0 or 1", "a job's form ticks its box and stores 1 instead"},
    {"AddToApplication", Reading::CheckBox, 0, 0, "0 or 1"},
    {"AddToMurvane", Reading::Choice, 0, 0, "True or False (or a number)"},
    {"AddToTallix", Reading::Choice, 0, 0, "True or False (or a number)"},
    {"ScanTimeout", Reading::Seconds, 0, 0, "a number of seconds, 0 for no limit",
     "a scan waits the default of 60 seconds instead"},
    {"FilingTimeout", Reading::Seconds, 0, 0, "a number of seconds, 0 for no limit",
     "a filing has no time limit instead, as with 0"},
    {"OcrLanguage", Reading::Languages, 0, 0, "Tesseract language codes such as eng or deu+eng"},
    {"AutoRotate", Reading::Orientation, 0, 0, "0 or 1"},
    {"Deskew", Reading::Switch, 0, 0, "0 or 1"},
    {"SkipBlankPages", Reading::Flag, 0, 0, "0 or 1 (or True or False)"},
};

const KeyRule* ruleFor(std::string_view key) {
  for (const KeyRule& rule : kRules) {
    if (equalIgnoringCase(key, rule.key)) return &rule;
  }
  return nullptr;
}

std::string stated(const KeyRule& rule, std::string_view value) {
  return "\"" + std::string(rule.key) + "\" = \"" + std::string(value) + "\": the component takes " + rule.what;
}

std::string failsWith(int number) { return "; a scan fails with error " + std::to_string(number); }

SettingProblem refusal(const KeyRule& rule, int number, std::string_view value) {
  return {number, stated(rule, value) + failsWith(number)};
}

// Raises what the readers of the key raise for `value`.
void readAsItsReadersDo(const KeyRule& rule, std::string_view value) {
  switch (rule.reading) {
    case Reading::Flag:
      toBoolean(value, rule.key);
      checkBoxValue(value, rule.key);
      return;
    case Reading::NumericFlag:
      toNumber(value, rule.key);
      checkBoxValue(value, rule.key);
      return;
    case Reading::CheckBox:
      checkBoxValue(value, rule.key);
      return;
    case Reading::Choice:
      toBoolean(value, rule.key);
      return;
    case Reading::ListIndex: {
      // The job takes the entry of its table first (9 beyond it); creating the form then
      // selects the list's entry (380 beyond it). A list without a selection (-1) names no
      // pixel type or resolution a scanner could use, so a job refuses it too.
      const std::int32_t index = toInt32(value, rule.key);
      if (rule.tableHigh >= 0 && (index < 0 || index > rule.tableHigh)) {
        throw RuntimeError(err::SubscriptOutOfRange, "Subscript out of range");
      }
      toInt16(value, rule.key);
      if (index < 0 || index > rule.listHigh) throw RuntimeError(err::InvalidPropertyValue, "Invalid property value");
      return;
    }
    case Reading::Seconds:
      toInt32(value, rule.key);
      return;
    case Reading::Switch:
    case Reading::Orientation:
      if (const std::int16_t on = checkBoxValue(value, rule.key); on != 0 && on != 1) {
        throw RuntimeError(err::InvalidPropertyValue, "Invalid property value");
      }
      return;
    case Reading::Languages:
      return;
  }
}

// The text without blanks, in lower case: how a check box's reader sees "True" and "False".
std::string wordOf(std::string_view text) {
  std::string word;
  for (char c : text) {
    if (c != ' ') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word;
}

bool isTrueWord(std::string_view value) { return wordOf(value) == "true"; }

}  // namespace

std::int16_t checkBoxValue(std::string_view text, std::string_view key) {
  const std::string word = wordOf(text);
  if (word == "true") return 1;
  if (word == "false") return 0;
  return toInt16(text, key);
}

std::optional<SettingProblem> checkSetting(std::string_view key, std::string_view value,
                                           const LanguageCheck& languages) {
  const KeyRule* rule = ruleFor(key);
  if (rule == nullptr) return std::nullopt;
  if (rule->reading == Reading::Languages) {
    const std::optional<SettingProblem> why = languages ? languages(std::string(value)) : std::nullopt;
    if (!why) return std::nullopt;
    return SettingProblem{why->number, "\"" + std::string(rule->key) + "\" = \"" + std::string(value) + "\": " +
                                           why->description + failsWith(why->number)};
  }
  try {
    readAsItsReadersDo(*rule, value);
  } catch (const RuntimeError& error) {
    // "True" ticks the box, whose handler stores "1" before the conversion reads a number;
    // "False" leaves the box as it was, and the word stays for the conversion to fail on.
    if (rule->reading == Reading::NumericFlag && error.number() == err::TypeMismatch && isTrueWord(value)) {
      return SettingProblem{0, stated(*rule, value) + "; " + rule->corrected};
    }
    return refusal(*rule, error.number(), value);
  }
  // Turning pages upright needs the recognition module and its orientation model.
  if (rule->reading == Reading::Orientation && languages && checkBoxValue(value, rule->key) == 1) {
    if (const std::optional<SettingProblem> why = languages(kOrientationModel)) {
      return SettingProblem{why->number, stated(*rule, value) + ", and " + why->description + failsWith(why->number)};
    }
  }
  if (rule->reading == Reading::Seconds && toInt32(value) < 0) {
    return SettingProblem{0, stated(*rule, value) + "; " + rule->corrected};
  }
  return std::nullopt;
}

std::vector<std::string_view> checkedSettingKeys() {
  std::vector<std::string_view> keys;
  for (const KeyRule& rule : kRules) keys.emplace_back(rule.key);
  return keys;
}

std::optional<SettingProblem> firstRefusedSetting(const SettingsStore& store, const LanguageCheck& languages) {
  for (const KeyRule& rule : kRules) {
    const std::optional<std::string> value = store.find(kAppName, kDefaultsSection, rule.key);
    if (!value) continue;
    std::optional<SettingProblem> problem = checkSetting(rule.key, *value, languages);
    if (problem && problem->refused()) return problem;
  }
  return std::nullopt;
}

}  // namespace autotallix
