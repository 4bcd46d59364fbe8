#include "core/component_state.hpp"

#include "settings/settings_store.hpp"

namespace autotallix {

SettingsStore& ComponentState::store() {
  // A host may read settings on one thread while a job starts on another.
  std::lock_guard lock(settingsMutex_);
  if (!settings) settings = SettingsStore::openDefault();
  return *settings;
}

void ComponentState::reportProgress(JobPhase phase, int done, int total) noexcept {
  if (!onProgress) return;
  try {
    onProgress(JobProgress{phase, done, total});
  } catch (...) {
    // A host's progress display must not end its scan.
  }
}

ComponentState& ComponentState::process() {
  static ComponentState state;
  return state;
}

}  // namespace autotallix
