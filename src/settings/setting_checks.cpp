#include "settings/setting_checks.hpp"

#include <cstdint>

#include "core/error.hpp"
#include "core/text_forms.hpp"

namespace autotallix {
namespace {

// How the component reads a key.
enum class Reading {
  Boolean,     // toBoolean: "True", "False" or a number
  CheckBox,    // a check box of the dialog: a 16-bit integer (0 or 1; others are kept as given)
  Range,       // 16-bit integer within [low, high]
  NonNegative  // seconds: integer, 0 or more
};

struct KeyRule {
  const char* key;
  Reading reading;
  int low;
  int high;
  int number;        // the error a value out of range raises where it is used
  const char* what;  // what the component takes, for the description
};

constexpr KeyRule kRules[] = {
    {"PixelType", Reading::Range, 0, 3, err::InvalidPropertyValue,
     "0 to 3 (black and white, grey, colour, palette)"},
    {"DPI", Reading::Range, 0, 5, err::SubscriptOutOfRange, "0 to 5 (150, 200, 250, 300, 350, 400 dpi)"},
    {"Invert", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"Duplex", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"ShowMessages", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"Overwrite", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"AddStamp", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"AddToApplication", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"DuplexCapability", Reading::CheckBox, 0, 1, err::InvalidPropertyValue, "0 or 1"},
    {"AddToTallix", Reading::Boolean, 0, 0, err::TypeMismatch, "True or False"},
    {"AddToMurvane", Reading::Boolean, 0, 0, err::TypeMismatch, "True or False"},
    {"ScanTimeout", Reading::NonNegative, 0, 0, err::Overflow, "a number of seconds, 0 or more"},
    {"FilingTimeout", Reading::NonNegative, 0, 0, err::Overflow, "a number of seconds, 0 or more"},
};

const KeyRule* ruleFor(std::string_view key) {
  for (const KeyRule& rule : kRules) {
    if (equalIgnoringCase(key, rule.key)) return &rule;
  }
  return nullptr;
}

SettingProblem problem(const KeyRule& rule, int number, std::string_view value) {
  return {number, "\"" + std::string(rule.key) + "\" = \"" + std::string(value) + "\": the component takes " +
                      rule.what};
}

}  // namespace

std::optional<SettingProblem> checkSetting(std::string_view key, std::string_view value) {
  const KeyRule* rule = ruleFor(key);
  if (rule == nullptr) return std::nullopt;
  try {
    switch (rule->reading) {
      case Reading::Boolean:
        toBoolean(value);
        return std::nullopt;
      case Reading::CheckBox:
        toInt16(value);
        return std::nullopt;
      case Reading::Range: {
        const std::int16_t number = toInt16(value);
        if (number < rule->low || number > rule->high) return problem(*rule, rule->number, value);
        return std::nullopt;
      }
      case Reading::NonNegative:
        if (toInt32(value) < 0) return problem(*rule, rule->number, value);
        return std::nullopt;
    }
  } catch (const RuntimeError& error) {
    return problem(*rule, error.number(), value);
  }
  return std::nullopt;
}

}  // namespace autotallix
