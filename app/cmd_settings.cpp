// settings get|set|list: the settings store from the command line.
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli.hpp"
#include "core/component_state.hpp"
#include "core/text_forms.hpp"
#include "ocr/text_layer_writer.hpp"
#include "settings/component_keys.hpp"
#include "settings/setting_checks.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::cli {
namespace {

// A key in the component's own section that it does not read is most likely a typo: stored
// as asked, it would change nothing.
void warnOfUnknownKey(const std::string& application, const std::string& section, const std::string& key) {
  if (!equalIgnoringCase(application, kAppName) || !equalIgnoringCase(section, kDefaultsSection)) return;
  if (isComponentKey(key)) return;
  const std::string_view likely = likelyComponentKey(key);
  std::fprintf(stderr, "autotallix: warning: the component reads no setting \"%s\"%s%.*s%s; stored all the same\n",
               key.c_str(), likely.empty() ? "" : " (did you mean \"", static_cast<int>(likely.size()), likely.data(),
               likely.empty() ? "" : "\"?)");
}

// settings get: the stored text; without one, DEFAULT when given, else nothing and exit
// status 1, so that a script tells an absent key from an empty value.
int getSettingCommand(SettingsStore& store, const Args& args) {
  const std::optional<std::string> stored = store.find(args[1], args[2], args[3]);
  if (stored) {
    std::printf("%s\n", stored->c_str());
    return 0;
  }
  if (args.size() == 5) {
    std::printf("%s\n", args[4].c_str());
    return 0;
  }
  return 1;
}

}  // namespace

int settings(const Args& args) {
  const std::string verb = args.empty() ? std::string() : args[0];
  SettingsStore& store = ComponentState::process().store();
  if (verb == "get" && (args.size() == 4 || args.size() == 5)) return getSettingCommand(store, args);
  if (verb == "set" && args.size() == 5) {
    // Other programs may keep what they like in the store: a value the component cannot use
    // is stored all the same, with a warning.
    if (equalIgnoringCase(args[1], kAppName) && equalIgnoringCase(args[2], kDefaultsSection)) {
      if (const std::optional<SettingProblem> problem = checkSetting(args[3], args[4], checkOcrLanguages)) {
        std::fprintf(stderr, "autotallix: warning: %s (stored all the same)\n", problem->description.c_str());
      }
    }
    warnOfUnknownKey(args[1], args[2], args[3]);
    store.save(args[1], args[2], args[3], args[4]);
    return 0;
  }
  if (verb == "list" && args.size() <= 3) {
    const auto entries = store.list(args.size() > 1 ? args[1] : "", args.size() > 2 ? args[2] : "");
    for (const SettingEntry& entry : entries) {
      std::printf("%s\t%s\t%s\t%s\n", entry.application.c_str(), entry.section.c_str(), entry.key.c_str(),
                  entry.value.c_str());
    }
    return 0;
  }
  return usage("settings");
}

}  // namespace autotallix::cli
