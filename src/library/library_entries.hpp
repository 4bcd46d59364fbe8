// The document-library applications' own entries in the settings store.
//
// Tallix and Murvane keep their database location, login and current employee in the same
// settings store as the component, under their own application names. The component only
// reads them; every reader below gives the entry's text, or its default when it is absent.
#pragma once

#include <string>
#include <string_view>

#include "core/private_api.hpp"

namespace autotallix {

class SettingsStore;

inline constexpr std::string_view kTallix = "Tallix";
inline constexpr std::string_view kMurvane = "Murvane";

/// The entries of one application, read fresh on every call.
class AUTOTALLIX_PRIVATE_API LibraryEntries {
 public:
  LibraryEntries(const SettingsStore& store, std::string_view application)
      : store_(store), application_(application) {}

  const std::string& application() const noexcept { return application_; }

  /// "Defaults"/"EmployeeId", default "NA" (the application is not installed for this user).
  std::string installedEmployeeId() const;
  /// "TitleBar"/"sqlver", default 9: 0 the embedded database file, else an ODBC data source.
  std::string sqlVersion() const;
  /// "Locations"/"DBpath": folder of the embedded database file, no default.
  std::string databaseFolder() const;
  /// "Locations"/"DSN" and "Locations"/"DbaseName", no default.
  std::string dataSourceName() const;
  std::string databaseName() const;
  /// "Titlebar"/"UID" and "Titlebar"/"PWD", default "".
  std::string loginName() const;
  std::string password() const;
  /// "Titlebar"/"SqlAuthentication", default 0: 0 a trusted connection, else UID and PWD.
  std::string sqlAuthentication() const;
  /// "Defaults"/"EMPLOYEEID": the current user's ID in the document database, no default.
  std::string employeeId() const;

 private:
  const SettingsStore& store_;
  std::string application_;
};

/// The file name of the embedded database inside "DBpath".
inline constexpr std::string_view kEmbeddedDatabaseFile = "post_db.mdb";

// The component's own settings for the ODBC workspace login (application "AutoTallix",
// section "Defaults"); the data source's login is the one in the connection string.
inline constexpr std::string_view kWorkspaceUserKey = "OdbcWorkspaceUser";
inline constexpr std::string_view kWorkspaceUserDefault = "sa";
inline constexpr std::string_view kWorkspacePasswordKey = "OdbcWorkspacePassword";

}  // namespace autotallix
