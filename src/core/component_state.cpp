#include "core/component_state.hpp"

#include "settings/settings_store.hpp"

namespace autotallix {

SettingsStore& ComponentState::store() {
  if (!settings) settings = std::make_shared<SettingsStore>(SettingsStore::defaultPath());
  return *settings;
}

ComponentState& ComponentState::process() {
  static ComponentState state;
  return state;
}

}  // namespace autotallix
