// Opening the chosen application's document database before a filing.
//
// "sqlver" 0 (`g_intSqlVer`) opens the embedded SQLite file DBpath + "/post_db.mdb" into
// `g_dbJet`; any other value opens the ODBC data source into `g_conOdbc`, in a new workspace
// `g_wsOdbc`, after a reachability check. An opening first empties the object of its kind, so a
// failed opening never leaves an earlier one reachable, and it never touches the other kind.
#pragma once

#include <string>

#include "core/private_api.hpp"

namespace autotallix {

struct ComponentState;
struct OdbcLogin;
class FilingDeadline;

/// Name of the workspace that ODBC openings create.
inline constexpr const char* kOdbcWorkspaceName = "ODBCWorkspace";

/// True when the database was opened. A failure is silent: it only returns false and, when
/// `whyNot` is given, puts the reason there (never holding the password).
/// The login and the reachability check wait no longer than `deadline` leaves.
AUTOTALLIX_PRIVATE_API bool fnOpenDatabase(ComponentState& state, std::string* whyNot = nullptr, const FilingDeadline* deadline = nullptr);

/// The ODBC login read from the application named by `state.g_strApplication`.
OdbcLogin readOdbcLogin(ComponentState& state);

}  // namespace autotallix
