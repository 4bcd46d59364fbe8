#include "library/database_opening.hpp"

#include <memory>

#include "core/component_state.hpp"
#include "core/text_forms.hpp"
#include "library/connection_string.hpp"
#include "library/filing_deadline.hpp"
#include "library/jet_database.hpp"
#include "library/library_entries.hpp"
#include "library/odbc.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

void openEmbedded(ComponentState& state, const FilingDeadline* deadline) {
  state.g_dbJet.reset();
  const LibraryEntries entries(state.store(), state.g_strApplication);
  // An absent DBpath gives "/post_db.mdb", the root of the file system.
  const std::string file = entries.databaseFolder() + "/" + std::string(kEmbeddedDatabaseFile);
  state.g_dbJet = std::make_shared<JetDatabase>(file, deadline);
}

void openDataSource(ComponentState& state, const FilingDeadline* deadline) {
  state.g_conOdbc.reset();
  const OdbcLogin login = readOdbcLogin(state);
  const std::vector<std::string> secrets{login.pwd};

  // The quoting rule comes from the driver behind the data source; the strings are built
  // before anything connects, so a value that could change them never reaches a driver.
  auto workspace = std::make_shared<OdbcWorkspace>(
      kOdbcWorkspaceName,
      state.store().getDefault(kWorkspaceUserKey, kWorkspaceUserDefault),
      state.store().getDefault(kWorkspacePasswordKey, ""));
  // A data source that is not registered has no known driver: nothing is quoted for it.
  const std::string driver = workspace->driverOf(login.dsn);
  // A statement may run as long as the whole filing may take.
  const auto statementLimit = deadline && deadline->limited()
                                  ? std::chrono::duration_cast<std::chrono::seconds>(deadline->limit())
                                  : std::chrono::seconds(0);
  const ConnectionStrings strings = buildConnectionStrings(
      login, DriverQuoting::forDriver(driver.empty() ? "unknown (no such data source)" : driver), statementLimit);

  OdbcConnection::checkReachable(strings.check, secrets, deadline);
  state.g_wsOdbc = workspace;
  state.g_conOdbc =
      std::make_shared<OdbcConnection>(state.g_wsOdbc, login.dsn, strings.dataSource, secrets, deadline);
}

}  // namespace

OdbcLogin readOdbcLogin(ComponentState& state) {
  const LibraryEntries entries(state.store(), state.g_strApplication);
  OdbcLogin login;
  login.application = state.g_strApplication;
  login.dsn = entries.dataSourceName();
  login.database = entries.databaseName();
  login.uid = entries.loginName();
  login.pwd = entries.password();
  login.sqlAuthentication =
      toNumber(entries.sqlAuthentication(), "\"Titlebar\"/\"SqlAuthentication\"") != 0;
  return login;
}

bool fnOpenDatabase(ComponentState& state, std::string* whyNot, const FilingDeadline* deadline) {
  try {
    if (state.g_intSqlVer == 0) {
      openEmbedded(state, deadline);
    } else {
      openDataSource(state, deadline);
    }
    return true;
  } catch (const std::exception& error) {
    // Descriptions of the ODBC layer are scrubbed already; nothing here holds the password.
    if (whyNot) *whyNot = error.what();
    return false;
  } catch (...) {
    if (whyNot) *whyNot = "unknown error";
    return false;
  }
}

}  // namespace autotallix
