// autotallix-library: creates an empty document library and writes the document-library
// application's entries into the settings store ($AUTOTALLIX_SETTINGS), or shows a library's
// last record. For demonstrations, tests and benchmarks; the real applications keep their own.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "library/database_opening.hpp"
#include "library/jet_database.hpp"
#include "library/library_entries.hpp"
#include "library/library_schema.hpp"
#include "library/odbc.hpp"
#include "settings/settings_store.hpp"

namespace {

using namespace autotallix;
namespace fs = std::filesystem;

// Also thrown as the description of a RuntimeError when a command gets the wrong number of words;
// `main` then prints it on stderr behind the error number.
constexpr const char* kUsage =
    "Usage:\n"
    "  autotallix-library create-embedded APP DIR [--user ID] [--folder LIBDIR]\n"
    "      a new SQLite library DIR/post_db.mdb, its folder LIBDIR (default DIR/library)\n"
    "  autotallix-library create-odbc APP DSN DATABASE --folder LIBDIR [--user ID]\n"
    "                     [--uid UID [--pwd-env VAR]]\n"
    "      the tables in DATABASE at the data source DSN (PostgreSQL or SQLite); with --uid the\n"
    "      login is UID and the password the value of the environment variable VAR, else a\n"
    "      trusted connection\n"
    "  autotallix-library last APP\n"
    "      the last record of APP's library: its number, a TAB, the copy's path\n"
    "APP is Tallix or Murvane; the user ID defaults to \"demo\". The settings store is\n"
    "$AUTOTALLIX_SETTINGS, else ~/.config/autotallix/settings.db.\n";

// The command line after the command's name: `words` keeps the positional arguments in order,
// `flags` maps a flag's name without its dashes to its value.
struct Options {
  std::vector<std::string> words;
  std::map<std::string, std::string> flags;
};

// Starts at 2, past the program and the command. A "--" argument takes the next one as its value,
// whatever that looks like: `Tallix /tmp/a --user ana` gives two words and flags["user"] = "ana".
// A "--" argument at the very end has no value and lands in `words`, where it counts against the
// number a command expects. A repeated flag keeps its last value, and unknown names are stored
// without complaint.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0 && i + 1 < argc) {
      options.flags[argv[i] + 2] = argv[i + 1];
      ++i;
    } else {
      options.words.emplace_back(argv[i]);
    }
  }
  return options;
}

// The fallback stands in for an absent flag; one given with an empty value stays empty.
std::string flag(const Options& options, const std::string& name, const std::string& fallback) {
  const auto found = options.flags.find(name);
  return found == options.flags.end() ? fallback : found->second;
}

void checkApplication(const std::string& application) {
  if (application != kTallix && application != kMurvane) {
    throw RuntimeError(err::InvalidProcedureCall, "APP must be Tallix or Murvane");
  }
}

// Both spellings of the key get the same value, so a reader of either finds the same user.
void saveUser(SettingsStore& store, const std::string& application, const std::string& user) {
  store.save(application, "Defaults", "EmployeeId", user);
  store.save(application, "Defaults", "EMPLOYEEID", user);
}

// Reads "sqlver" from the settings store to choose the database, so the entries must be saved
// before this is called. 0 yields the embedded database, any other number the ODBC connection. The
// reference is reached through `state`, which must outlive its use. A failed opening becomes a
// DatabaseError carrying the reason.
DocumentDatabase& open(ComponentState& state, const std::string& application) {
  state.g_strApplication = application;
  state.g_intSqlVer = toInt16(LibraryEntries(state.store(), application).sqlVersion(), "sqlver");
  std::string why;
  if (!fnOpenDatabase(state, &why)) throw DatabaseError(why);
  if (state.g_intSqlVer == 0) return *state.g_dbJet;
  return *state.g_conOdbc;
}

// The folder comes first: if it cannot be created, the database has not been touched yet.
void fill(DocumentDatabase& database, const std::string& user, const std::string& folder) {
  fs::create_directories(folder);
  createLibraryTables(database);
  LibraryUser row;
  row.userId = user;
  row.libraryFolder = folder;
  addLibraryUser(database, row);
}

int createEmbedded(const Options& options) {
  if (options.words.size() != 2) throw RuntimeError(err::InvalidProcedureCall, kUsage);
  const std::string& application = options.words[0];
  checkApplication(application);
  // Made absolute because it is stored as "DBpath", which must still hold when read from another
  // working directory.
  const fs::path dir = fs::absolute(options.words[1]);
  const std::string user = flag(options, "user", "demo");
  const std::string folder = flag(options, "folder", (dir / "library").string());
  fs::create_directories(dir);
  const fs::path file = dir / std::string(kEmbeddedDatabaseFile);
  // An existing library is refused before anything is written to it or to the settings.
  if (fs::exists(file)) {
    throw RuntimeError(err::FileAlreadyExists, "\"" + file.string() + "\" exists already");
  }
  // The settings are written after the database is filled, so a failure up to here leaves the
  // application's entries as they were.
  JetDatabase database = JetDatabase::create(file);
  fill(database, user, folder);

  ComponentState state;
  SettingsStore& store = state.store();
  saveUser(store, application, user);
  store.save(application, "TitleBar", "sqlver", "0");
  store.save(application, "Locations", "DBpath", dir.string());
  std::printf("%s\n", file.c_str());
  return 0;
}

int createOdbc(const Options& options) {
  // There is no library directory to derive a default folder from, so the flag is required here.
  if (options.words.size() != 3 || !options.flags.count("folder")) {
    throw RuntimeError(err::InvalidProcedureCall, kUsage);
  }
  const std::string& application = options.words[0];
  checkApplication(application);
  const std::string user = flag(options, "user", "demo");
  const std::string uid = flag(options, "uid", "");
  const std::string passwordVariable = flag(options, "pwd-env", "");
  // The command line names the variable, not the password itself. Null, when no variable is named
  // or it is unset, is stored below as an empty string.
  const char* password = passwordVariable.empty() ? nullptr : std::getenv(passwordVariable.c_str());

  ComponentState state;
  SettingsStore& store = state.store();
  // Unlike `createEmbedded`, the entries go in first, since `open` connects by them; they remain
  // if the connection or the table creation then fails.
  saveUser(store, application, user);
  store.save(application, "TitleBar", "sqlver", "1");
  store.save(application, "Locations", "DSN", options.words[1]);
  store.save(application, "Locations", "DbaseName", options.words[2]);
  store.save(application, "Titlebar", "UID", uid);
  store.save(application, "Titlebar", "PWD", password ? password : "");
  store.save(application, "Titlebar", "SqlAuthentication", uid.empty() ? "0" : "1");
  fill(open(state, application), user, fs::absolute(options.flags.at("folder")).string());
  return 0;
}

int last(const Options& options) {
  if (options.words.size() != 1) throw RuntimeError(err::InvalidProcedureCall, kUsage);
  checkApplication(options.words[0]);
  ComponentState state;
  const auto record = lastRecord(open(state, options.words[0]));
  // An empty library exits with 1, which a script can tell from the 2 of a failure.
  if (!record) {
    std::fprintf(stderr, "no record\n");
    return 1;
  }
  std::printf("%lld\t%s\n", static_cast<long long>(record->id), record->copyPath.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, as argv[1] is null without arguments. Requested help goes to stdout
  // with status 0; a missing command is an error, on stderr with 2.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const Options options = parse(argc, argv);
  try {
    const std::string command = argv[1];
    if (command == "create-embedded") return createEmbedded(options);
    if (command == "create-odbc") return createOdbc(options);
    if (command == "last") return last(options);
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const RuntimeError& error) {
    std::fprintf(stderr, "error %d: %s\n", error.number(), error.description().c_str());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 2;
  }
}
