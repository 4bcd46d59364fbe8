/*
 * Builds, fills and tears down a throwaway document library for a test, in one of three database
 * kinds. The constructor creates the database and writes the settings that point the application
 * at it. It then adds tables and a user through `check_`, a connection separate from the ones held
 * in the component's state. `file` runs a filing against those settings, so a test can alter the
 * store in between and then inspect the outcome through `check()`. The destructor closes the
 * state's connections and its own before it drops a PostgreSQL database.
 */
#include "library_fixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/component_state.hpp"
#include "library/connection_string.hpp"
#include "library/filing.hpp"
#include "library/jet_database.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {

std::string kindName(LibraryKind kind) {
  switch (kind) {
    case LibraryKind::Embedded: return "Embedded";
    case LibraryKind::Postgres: return "Postgres";
    case LibraryKind::SqliteOdbc: return "SqliteOdbc";
  }
  return {};
}

std::filesystem::path odbcFixtureDir() {
  // The initializer of a static local runs once, on the first call, so the environment is set a
  // single time and later calls just return the stored path.
  static const std::filesystem::path dir = [] {
    const char* value = std::getenv("AUTOTALLIX_ODBC_FIXTURE");
    const std::filesystem::path fixture = value ? value : "";
    // Before the first ODBC call of the process; programs it starts inherit them.
    ::setenv("ODBCSYSINI", (fixture / "sys").c_str(), 1);
    ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
    ::setenv("ODBCINI", (fixture / "odbc.ini").c_str(), 1);
    return fixture;
  }();
  return dir;
}

std::string fixturePassword() { return readFile(odbcFixtureDir() / "password"); }

std::unique_ptr<OdbcConnection> connectOdbc(const std::string& connectionString,
                                            std::vector<std::string> secrets) {
  // Called for its side effect: the ODBC variables must be set before the driver manager looks up
  // the DSN.
  odbcFixtureDir();
  auto workspace = std::make_shared<OdbcWorkspace>("test", "sa", "");
  return std::make_unique<OdbcConnection>(workspace, "test", connectionString, std::move(secrets));
}

namespace {

// The process ID keeps parallel test processes apart and the counter keeps libraries within one
// process apart: the third call in process 4242 gives "t4242_2". The leading letter and lower case
// let the name stand unquoted in SQL.
std::string uniqueName() {
  static std::atomic<int> counter{0};
  return "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

std::string tallixLogin(const std::string& dsn, const std::string& database) {
  return "DSN=" + dsn + ";DATABASE=" + database + ";UID=tallix;PWD=" +
         braceQuoted(fixturePassword());
}

}  // namespace

TestLibrary::TestLibrary(TestState& test, LibraryKind kind, LibraryUser user,
                         std::string application)
    : test_(test), kind_(kind), application_(std::move(application)) {
  odbcFixtureDir();
  folder_ = test.dir / "library";
  std::filesystem::create_directories(folder_);
  SettingsStore& store = test.store();
  switch (kind) {
    case LibraryKind::Embedded: {
      const auto dir = test.dir / "db";
      std::filesystem::create_directories(dir);
      database_ = (dir / "post_db.mdb").string();
      check_ = std::make_unique<JetDatabase>(JetDatabase::create(database_));
      store.save(application_, "TitleBar", "sqlver", "0");
      store.save(application_, "Locations", "DBpath", dir.string());
      break;
    }
    case LibraryKind::Postgres: {
      database_ = uniqueName();
      // The database belongs to "tallix" so that `check_`, which logs in as that role, may create
      // the tables below.
      connectOdbc("DSN=atx_pg_admin")->execute("CREATE DATABASE " + database_ + " OWNER tallix");
      check_ = connectOdbc(tallixLogin("atx_pg", database_), {fixturePassword()});
      store.save(application_, "TitleBar", "sqlver", "2");
      store.save(application_, "Locations", "DSN", "atx_pg");
      break;
    }
    case LibraryKind::SqliteOdbc: {
      database_ = (test.dir / "library.db").string();
      // The returned object is dropped at once; only the file it creates is wanted, because
      // `check_` reaches it through the ODBC driver.
      JetDatabase::create(database_);
      check_ = connectOdbc("DSN=atx_sqlite;DATABASE=" + database_);
      store.save(application_, "TitleBar", "sqlver", "1");
      store.save(application_, "Locations", "DSN", "atx_sqlite");
      break;
    }
  }
  if (kind != LibraryKind::Embedded) {
    store.save(application_, "Locations", "DbaseName", database_);
    store.save(application_, "Titlebar", "UID", "tallix");
    store.save(application_, "Titlebar", "PWD", kind == LibraryKind::Postgres ? fixturePassword() : "");
    store.save(application_, "Titlebar", "SqlAuthentication", "1");
  }
  createLibraryTables(*check_);
  // The default folder is filled in only when the caller left the variant unset; any other value
  // it holds is kept.
  if (std::holds_alternative<std::monostate>(user.libraryFolder)) user.libraryFolder = folder_.string();
  if (user.userId.empty()) user.userId = "demo";
  addLibraryUser(*check_, user);
  store.save(application_, "Defaults", "EMPLOYEEID", user.userId);
}

// `test_` is a reference, so the TestState must outlive this object. The drop runs from the admin
// connection because PostgreSQL cannot drop the database a session is connected to, and FORCE ends
// sessions that remain. Exceptions are swallowed since one leaving a destructor would end the
// process.
TestLibrary::~TestLibrary() {
  test_.state.g_conOdbc.reset();
  test_.state.g_wsOdbc.reset();
  test_.state.g_dbJet.reset();
  check_.reset();
  if (kind_ == LibraryKind::Postgres) {
    try {
      connectOdbc("DSN=atx_pg_admin")->execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    } catch (...) {
    }
  }
}

DocumentDatabase& TestLibrary::check() { return *check_; }

void TestLibrary::addUser(const LibraryUser& user) { addLibraryUser(*check_, user); }

void TestLibrary::file(const std::string& pdf) {
  ComponentState& state = test_.state;
  state.g_strApplication = application_;
  state.g_intSqlVer = static_cast<std::int16_t>(
      std::stoi(test_.store().get(application_, "TitleBar", "sqlver", 9L)));
  fnAddToApplication(state, pdf);
}

// Binary mode keeps newlines untranslated, so the returned string equals the file's content and
// can be compared with a filed copy. The default text "page" gives 22 bytes.
std::string writePdf(const std::filesystem::path& path, const std::string& text) {
  const std::string bytes = "%PDF-1.4\n% " + text + "\n%%EOF\n";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return bytes;
}

// With the error code overload, a missing folder yields an empty list instead of an exception.
// Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace autotallix::test
