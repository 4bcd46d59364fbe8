// The per-user settings store.
//
// Text values addressed by application, section and key; the names compare without regard to
// letter case ("AppPath" and "APPPATH" are one value). The store is one SQLite file per user:
// $AUTOTALLIX_SETTINGS when set, else $XDG_CONFIG_HOME/autotallix/settings.db, else
// ~/.config/autotallix/settings.db. The file is created with mode 0600; it runs in WAL mode with
// a busy timeout, so the document-library applications may write their own entries at the same
// time. Every get is a fresh read: nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace autotallix {

/// The application and section that hold the component's own keys.
inline constexpr std::string_view kAppName = "AutoTallix";
inline constexpr std::string_view kDefaultsSection = "Defaults";

/// One stored value, as `list` gives it back.
struct SettingEntry {
  std::string application;
  std::string section;
  std::string key;
  std::string value;
};

class SettingsStore {
 public:
  /// The store's file for the current user, from the environment as described above.
  static std::filesystem::path defaultPath();

  /// Whether a missing folder of the store's file is created.
  enum class FolderPolicy { MustExist, Create };

  /// The store for the current user: at $AUTOTALLIX_SETTINGS, whose folder must exist (error 76
  /// otherwise), else at the per-user default, whose folders are created when needed.
  static std::shared_ptr<SettingsStore> openDefault();

  /// Opens (and creates when absent) the store at `file`. Raises a RuntimeError when the file
  /// cannot be opened or is not a settings store, and error 76 when its folder does not exist
  /// and `folder` does not ask for it to be created.
  explicit SettingsStore(std::filesystem::path file, FolderPolicy folder = FolderPolicy::MustExist);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  /// The stored text, also when it is empty; nullopt when the value does not exist.
  std::optional<std::string> find(std::string_view application, std::string_view section,
                                  std::string_view key) const;

  /// get with a text default: the stored text, else `fallback` unchanged.
  std::string get(std::string_view application, std::string_view section, std::string_view key,
                  std::string_view fallback) const;
  /// get with a number default: the stored text, else the number's decimal text.
  std::string get(std::string_view application, std::string_view section, std::string_view key,
                  long fallback) const;
  /// get with no default: the stored text, else empty text.
  std::string get(std::string_view application, std::string_view section,
                  std::string_view key) const;

  /// Creates or replaces the value; nothing is written when it holds `value` already. Raises
  /// error 70 for a change to a read-only store.
  void save(std::string_view application, std::string_view section, std::string_view key,
            std::string_view value);

  /// Every value, or those of one application, or of one section of it; sorted by name.
  std::vector<SettingEntry> list(std::string_view application = {},
                                 std::string_view section = {}) const;

  // The component's own keys (application "AutoTallix", section "Defaults").
  std::string getDefault(std::string_view key, std::string_view fallback) const {
    return get(kAppName, kDefaultsSection, key, fallback);
  }
  std::string getDefault(std::string_view key, long fallback) const {
    return get(kAppName, kDefaultsSection, key, fallback);
  }
  std::string getDefault(std::string_view key) const { return get(kAppName, kDefaultsSection, key); }
  void saveDefault(std::string_view key, std::string_view value) {
    save(kAppName, kDefaultsSection, key, value);
  }

 private:
  struct Impl;
  std::filesystem::path path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix
