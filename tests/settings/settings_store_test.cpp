/*
 * Checks the settings store through its public calls, on real SQLite files, and the small
 * resolution table at the end. Values are addressed by application, section and key, and the tests
 * pin how those names compare, when a fallback applies and which file is opened. Later tests cover
 * refused changes, a second writer holding the lock, and several processes saving at once. Tests
 * that open a store do so in a temporary folder of their own, often closing and reopening it to
 * prove that values reached the file.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/error.hpp"
#include "settings/resolution_table.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::TempDir;

TEST(SettingsStore, NamesCompareWithoutRegardToCase) {
  TempDir dir;
  SettingsStore store(dir / "s.db");
  store.save("AutoTallix", "Defaults", "AddToTallix", "True");
  EXPECT_EQ(store.get("AUTOTALLIX", "defaults", "ADDTOTALLIX"), "True");
  // The same three names in other case must replace the first value, not add a second entry; the
  // count of 2 at the end proves it.
  store.save("autotallix", "DEFAULTS", "addtotallix", "0");
  EXPECT_EQ(store.get("AutoTallix", "Defaults", "AddToTallix"), "0");
  store.save("Tallix", "TitleBar", "sqlver", "0");
  // The fallback 9 must lose to the stored "0": a zero is a value, not an absence.
  EXPECT_EQ(store.get("Tallix", "Titlebar", "SQLVER", 9), "0");
  EXPECT_EQ(store.list().size(), 2u);
}

TEST(SettingsStore, DefaultsApplyOnlyToAbsentValues) {
  TempDir dir;
  SettingsStore store(dir / "s.db");
  struct Case {
    const char* key;
    // A null pointer means the key is never saved, while "" is saved as an empty value; the two
    // must behave differently.
    const char* stored;  // nullptr: absent
    std::string expectedText, expectedNumber, expectedNone;
  };
  // For "Absent" the fallbacks come through, the number 1 as the text "1". For "Empty" the stored
  // empty text wins over both fallbacks.
  const Case cases[] = {
      {"Absent", nullptr, "Auto Tallix", "1", ""},
      {"Empty", "", "", "", ""},
      {"Set", "3", "3", "3", "3"},
  };
  for (const auto& c : cases) {
    if (c.stored) store.saveDefault(c.key, c.stored);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.getDefault(c.key, "Auto Tallix"), c.expectedText);
    EXPECT_EQ(store.getDefault(c.key, 1L), c.expectedNumber);
    EXPECT_EQ(store.getDefault(c.key), c.expectedNone);
    // Without a fallback, getDefault gives "" for both an absent and an empty value; only find
    // tells them apart.
    EXPECT_EQ(store.find(kAppName, kDefaultsSection, c.key).has_value(), c.stored != nullptr);
  }
  EXPECT_EQ(store.getDefault("Absent", 0L), "0");
}

TEST(SettingsStore, ListFiltersByApplicationAndSection) {
  TempDir dir;
  SettingsStore store(dir / "s.db");
  store.save("AutoTallix", "Defaults", "DPI", "3");
  store.save("Tallix", "Defaults", "EmployeeId", "7");
  store.save("Tallix", "Locations", "DBpath", "/srv/lib");
  EXPECT_EQ(store.list("tallix").size(), 2u);
  const auto locations = store.list("Tallix", "LOCATIONS");
  ASSERT_EQ(locations.size(), 1u);
  // The filter ignores case, but the key is listed in the spelling it was saved with.
  EXPECT_EQ(locations[0].key, "DBpath");
  EXPECT_EQ(locations[0].value, "/srv/lib");
}

TEST(SettingsStore, FileIsPrivateAndPersists) {
  TempDir dir;
  const auto file = dir / "sub" / "settings.db";
  {
    // The folder "sub" does not exist yet, so the store has to create it under this policy. The
    // inner block closes the store, so the later read comes from the file and not from an open
    // connection.
    SettingsStore store(file, SettingsStore::FolderPolicy::Create);
    store.saveDefault("AppPath", "/srv/scans");
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file, and only the owner may enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  SettingsStore again(file);
  EXPECT_EQ(again.getDefault("AppPath", "NA"), "/srv/scans");
}

// A file the user named ($AUTOTALLIX_SETTINGS) in a folder that is not there is an error; no
// folders are made for it.
TEST(SettingsStore, ANamedFileInAMissingFolderIsAnError) {
  TempDir dir;
  const auto file = dir / "typo" / "deeper" / "settings.db";
  const char* saved = std::getenv("AUTOTALLIX_SETTINGS");
  // The value is copied because the pointer from getenv may no longer hold the old text once
  // setenv has run.
  const std::string savedValue = saved ? saved : "";
  ::setenv("AUTOTALLIX_SETTINGS", file.c_str(), 1);
  try {
    SettingsStore::openDefault();
    ADD_FAILURE() << "the store was opened";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::PathNotFound);
    EXPECT_NE(error.description().find((dir / "typo" / "deeper").string()), std::string::npos) << error.description();
  }
  // Looks at the topmost missing folder, so that creating even part of the path fails the test.
  EXPECT_FALSE(std::filesystem::exists(dir / "typo"));
  if (saved) {
    ::setenv("AUTOTALLIX_SETTINGS", savedValue.c_str(), 1);
  } else {
    ::unsetenv("AUTOTALLIX_SETTINGS");
  }
}

TEST(SettingsStore, DefaultPathFollowsTheEnvironment) {
  const char* saved = std::getenv("AUTOTALLIX_SETTINGS");
  const std::string savedValue = saved ? saved : "";
  ::setenv("AUTOTALLIX_SETTINGS", "/tmp/x/settings.db", 1);
  // The lookup order is shown by removing one variable at a time: AUTOTALLIX_SETTINGS names the
  // file itself, then XDG_CONFIG_HOME gives the configuration folder, then HOME gives it with
  // ".config" added.
  EXPECT_EQ(SettingsStore::defaultPath(), "/tmp/x/settings.db");
  ::unsetenv("AUTOTALLIX_SETTINGS");
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(SettingsStore::defaultPath(), "/tmp/cfg/autotallix/settings.db");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(SettingsStore::defaultPath(), "/home/someone/.config/autotallix/settings.db");
  if (saved) ::setenv("AUTOTALLIX_SETTINGS", savedValue.c_str(), 1);
}

TEST(SettingsStore, AFileThatIsNotAStoreIsRefused) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // store opens it.
  std::ofstream(dir / "bad.db") << "this is not a database, just some text that fills a page of bytes";
  EXPECT_THROW(SettingsStore(dir / "bad.db"), RuntimeError);
}

// Modes do not stop root: for root the folder is a small file system mounted read-only.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder() {
    if (::geteuid() == 0) {
      mount_ = std::make_unique<test::SmallTmpfs>(1 << 20);
      // The reason stays empty for an ordinary user or a successful mount, so a text here tells
      // the test to skip.
      if (!mount_->mounted()) whyNot_ = mount_->whyNot();
    }
  }
  // Gives the folder its write permission back, without which an ordinary user could not delete
  // the file in it when dir_ is destroyed.
  ~ReadOnlyFolder() { ::chmod(path().c_str(), 0700); }
  const std::filesystem::path& path() const { return mount_ ? mount_->path() : dir_.path(); }
  const std::string& whyNot() const { return whyNot_; }
  bool makeReadOnly() const {
    // Linux refuses a read-only remount while a file on the mount is open for writing, so the
    // store must be closed before this call.
    if (mount_) return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    // Both modes are needed: 0400 stops writes to the database, 0500 stops new files beside it,
    // such as SQLite's journal.
    return ::chmod(path().c_str(), 0500) == 0 && ::chmod((path() / "s.db").c_str(), 0400) == 0;
  }

 private:
  TempDir dir_;
  std::unique_ptr<test::SmallTmpfs> mount_;
  std::string whyNot_;
};

// A store the user may only read is read; only a change is refused, and says why.
TEST(SettingsStore, AStoreTheUserCanOnlyReadIsReadAndAChangeIsRefusedAsReadOnly) {
  ReadOnlyFolder folder;
  if (!folder.whyNot().empty()) GTEST_SKIP() << folder.whyNot();
  {
    SettingsStore store(folder.path() / "s.db");
    store.saveDefault("DPI", "3");
  }
  ASSERT_TRUE(folder.makeReadOnly());
  SettingsStore store(folder.path() / "s.db");
  EXPECT_EQ(store.getDefault("DPI"), "3");
  EXPECT_EQ(store.getDefault("Invert", 0L), "0");
  EXPECT_EQ(store.list().size(), 1u);
  // The lower-case name must also match the stored entry, or this would count as a new key and be
  // refused.
  store.saveDefault("dpi", "3");  // what is stored already needs no write
  try {
    store.saveDefault("DPI", "4");
    ADD_FAILURE() << "a change to a read-only store was taken";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::PermissionDenied);
    EXPECT_NE(error.description().find("is read-only: \"DPI\" cannot be saved"), std::string::npos)
        << error.description();
  }
  EXPECT_EQ(store.getDefault("DPI"), "3");
}

// A save of the value stored already writes nothing, so it does not wait for another writer
// that holds the store (a write would wait out the busy timeout and fail).
TEST(SettingsStore, SavingWhatIsStoredDoesNotWaitForAnotherWriter) {
  TempDir dir;
  SettingsStore store(dir / "s.db");
  store.saveDefault("StampText", "Auto Tallix");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "s.db").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and hold
  // nothing back.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NO_THROW(store.saveDefault("StampText", "Auto Tallix"));
  EXPECT_NO_THROW(store.saveDefault("STAMPTEXT", "Auto Tallix"));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // With the lock released a real change goes through, so saving is not simply being skipped.
  store.saveDefault("StampText", "Other");
  EXPECT_EQ(store.getDefault("StampText"), "Other");
}

TEST(SettingsStore, WritersInSeveralProcessesLoseNothing) {
  TempDir dir;
  const auto file = dir / "s.db";
  { SettingsStore create(file); }
  constexpr int kProcesses = 4;
  constexpr int kKeys = 100;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        // Each child opens its own store after the fork, since an SQLite connection must not be
        // carried across one. The parent has created the file and closed it before this loop.
        SettingsStore store(file);
        for (int k = 0; k < kKeys; ++k) store.save("App" + std::to_string(p), "S", "K" + std::to_string(k), "v");
      } catch (...) {
        // No exception may leave the child, or it would run on into the test framework. It leaves
        // through _exit, which skips destructors; otherwise its copy of dir would delete the
        // folder the others are using.
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so WIFEXITED is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SettingsStore store(file);
  // Each process writes under its own application name, so nothing overlaps and 4 * 100 = 400
  // entries must be there.
  EXPECT_EQ(store.list().size(), static_cast<std::size_t>(kProcesses * kKeys));
}

TEST(ResolutionTable, SlotsAndTheirErrors) {
  ResolutionTable table;
  EXPECT_EQ(table.at(0), 0);  // not filled yet
  table.fill();
  const int expected[] = {150, 200, 250, 300, 350, 400, 0};
  // The last slot, 6, stays 0 after filling, and its text is empty rather than "0".
  for (int i = 0; i < 7; ++i) EXPECT_EQ(table.at(i), expected[i]) << i;
  EXPECT_EQ(table.text(3), "300");
  EXPECT_EQ(table.text(6), "");
  // -1 and 7 lie just outside the valid slots 0 to 6, so they catch a bound that is off by one.
  for (int bad : {-1, 7, 100}) {
    try {
      table.at(bad);
      ADD_FAILURE() << bad;
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), err::SubscriptOutOfRange);
    }
  }
}

}  // namespace
}  // namespace autotallix
