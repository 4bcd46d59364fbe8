#include "settings/settings_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/error.hpp"

namespace autotallix {
namespace {

constexpr int kBusyTimeoutMs = 10000;

RuntimeError storeError(sqlite3* db, const std::string& what) {
  return RuntimeError(err::PathFileAccessError,
                      "Settings store: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

struct Statement {
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw storeError(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::string_view text) {
    // A null pointer would bind SQL NULL: empty text must stay text.
    const char* data = text.data() != nullptr ? text.data() : "";
    if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
      throw storeError(db_, "bind");
    }
  }
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw storeError(db_, "step");
  }
  std::string column(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

bool refusedForWriting(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The file is created by us with mode 0600 before SQLite opens it: SQLite would create it with
// the process umask, and its WAL and shared-memory files copy the database file's mode.
// Returns false when the file is there but cannot be written (it is then opened read-only).
bool createPrivately(const std::filesystem::path& file, bool createFolder) {
  std::error_code ec;
  if (file.has_parent_path()) {
    const auto parent = file.parent_path();
    if (!std::filesystem::exists(parent, ec)) {
      // A file named by the user in a folder that is not there is a mistake (a typing error
      // would otherwise grow a tree of folders); only the per-user default is created.
      if (!createFolder) {
        throw RuntimeError(err::PathNotFound, "Path not found: the folder \"" + parent.string() +
                                                  "\" of the settings store does not exist");
      }
      std::filesystem::create_directories(parent, ec);
      if (ec) throw fileError(ec.value(), "Cannot create the settings folder", parent.string());
      ::chmod(parent.c_str(), 0700);
    }
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (refusedForWriting(error) && ::access(file.c_str(), R_OK) == 0) return false;
    throw fileError(error, "Cannot create the settings store", file.string());
  }
  ::close(fd);
  // A store in a folder the user cannot write cannot keep its journal there.
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : std::string(".");
  return ::access(folder.c_str(), W_OK | X_OK) == 0 || !refusedForWriting(errno);
}

}  // namespace

struct SettingsStore::Impl {
  sqlite3* db = nullptr;
  bool readOnly = false;
  bool empty = false;  // a read-only file that holds no settings yet
  ~Impl() { sqlite3_close_v2(db); }
};

namespace {

// A store the user may only read is opened for reading: reads work, a write says why it cannot.
// Its journal cannot be kept beside it either, so SQLite takes the file as it stands.
void openReadOnly(const std::filesystem::path& path, sqlite3*& db) {
  sqlite3_close_v2(db);
  db = nullptr;
  // '?', '#' and '%' in a file name would be read as parts of the URI.
  std::string name = "file:";
  for (const char c : path.string()) {
    if (c == '?' || c == '#' || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      name += hex;
    } else {
      name += c;
    }
  }
  name += "?immutable=1";
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    throw storeError(db, "cannot open \"" + path.string() + "\" for reading");
  }
}

bool hasSettingsTable(sqlite3* db) {
  Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
  return query.step();
}

}  // namespace

std::filesystem::path SettingsStore::defaultPath() {
  if (const char* file = std::getenv("AUTOTALLIX_SETTINGS"); file && *file) return file;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    return std::filesystem::path(config) / "autotallix" / "settings.db";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".config" / "autotallix" / "settings.db";
}

std::shared_ptr<SettingsStore> SettingsStore::openDefault() {
  const char* file = std::getenv("AUTOTALLIX_SETTINGS");
  const bool named = file != nullptr && *file != '\0';
  return std::make_shared<SettingsStore>(defaultPath(), named ? FolderPolicy::MustExist : FolderPolicy::Create);
}

SettingsStore::SettingsStore(std::filesystem::path file, FolderPolicy folder)
    : path_(std::move(file)), impl_(std::make_unique<Impl>()) {
  if (!createPrivately(path_, folder == FolderPolicy::Create)) {
    openReadOnly(path_, impl_->db);
    impl_->readOnly = true;
    try {
      impl_->empty = !hasSettingsTable(impl_->db);
    } catch (const RuntimeError& error) {
      throw RuntimeError(err::PathFileAccessError,
                         "Settings store: \"" + path_.string() + "\" is not a settings store: " + error.description());
    }
    return;
  }
  if (sqlite3_open_v2(path_.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    throw storeError(impl_->db, "cannot open \"" + path_.string() + "\"");
  }
  sqlite3_busy_timeout(impl_->db, kBusyTimeoutMs);
  char* message = nullptr;
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE IF NOT EXISTS settings ("
      " application TEXT NOT NULL COLLATE NOCASE,"
      " section TEXT NOT NULL COLLATE NOCASE,"
      " key TEXT NOT NULL COLLATE NOCASE,"
      " value TEXT NOT NULL,"
      " PRIMARY KEY (application, section, key));";
  if (sqlite3_exec(impl_->db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    // Out of descriptors, the store is no less a store: the system's error says what is wrong.
    if (const int system = sqlite3_system_errno(impl_->db); system == EMFILE || system == ENFILE) {
      throw fileError(system, "Settings store: cannot open", path_.string());
    }
    throw RuntimeError(err::PathFileAccessError,
                       "Settings store: \"" + path_.string() + "\" is not a settings store: " + text);
  }
}

SettingsStore::~SettingsStore() = default;

std::optional<std::string> SettingsStore::find(std::string_view application, std::string_view section,
                                               std::string_view key) const {
  if (impl_->empty) return std::nullopt;
  Statement query(impl_->db,
                  "SELECT value FROM settings WHERE application = ?1 AND section = ?2 AND key = ?3");
  query.bind(1, application);
  query.bind(2, section);
  query.bind(3, key);
  if (!query.step()) return std::nullopt;
  return query.column(0);
}

std::string SettingsStore::get(std::string_view application, std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  auto value = find(application, section, key);
  return value ? std::move(*value) : std::string(fallback);
}

std::string SettingsStore::get(std::string_view application, std::string_view section, std::string_view key,
                               long fallback) const {
  auto value = find(application, section, key);
  return value ? std::move(*value) : std::to_string(fallback);
}

std::string SettingsStore::get(std::string_view application, std::string_view section,
                               std::string_view key) const {
  return get(application, section, key, std::string_view());
}

void SettingsStore::save(std::string_view application, std::string_view section, std::string_view key,
                         std::string_view value) {
  // What is stored already is not written again: a write waits for any other writer of the
  // store, and the result is the same.
  if (const std::optional<std::string> stored = find(application, section, key); stored && *stored == value) return;
  if (impl_->readOnly) {
    throw RuntimeError(err::PermissionDenied, "The settings store \"" + path_.string() + "\" is read-only: \"" +
                                                  std::string(key) + "\" cannot be saved");
  }
  // The names keep the letter case of their first writer, as the registry does.
  Statement upsert(impl_->db,
                   "INSERT INTO settings (application, section, key, value) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT (application, section, key) DO UPDATE SET value = excluded.value");
  upsert.bind(1, application);
  upsert.bind(2, section);
  upsert.bind(3, key);
  upsert.bind(4, value);
  upsert.step();
}

std::vector<SettingEntry> SettingsStore::list(std::string_view application, std::string_view section) const {
  if (impl_->empty) return {};
  Statement query(impl_->db,
                  "SELECT application, section, key, value FROM settings "
                  "WHERE (?1 = '' OR application = ?1) AND (?2 = '' OR section = ?2) "
                  "ORDER BY application, section, key");
  query.bind(1, application);
  query.bind(2, section);
  std::vector<SettingEntry> entries;
  while (query.step()) entries.push_back({query.column(0), query.column(1), query.column(2), query.column(3)});
  return entries;
}

}  // namespace autotallix
