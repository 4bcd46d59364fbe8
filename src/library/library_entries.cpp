/*
 * Looks entries up in the settings store under the application's name and keeps no result here, so
 * callers ask again for a current value.
 */
#include "library/library_entries.hpp"

#include "settings/settings_store.hpp"

namespace autotallix {

// Reads the same section as employeeId(), with a key that differs in letter case, but gives "NA"
// for an absent entry.
std::string LibraryEntries::installedEmployeeId() const {
  return store_.get(application_, "Defaults", "EmployeeId", "NA");
}
std::string LibraryEntries::sqlVersion() const {
  // The default is a number, but callers get text.
  return store_.get(application_, "TitleBar", "sqlver", 9L);
}
std::string LibraryEntries::databaseFolder() const {
  return store_.get(application_, "Locations", "DBpath");
}
std::string LibraryEntries::dataSourceName() const {
  return store_.get(application_, "Locations", "DSN");
}
std::string LibraryEntries::databaseName() const {
  return store_.get(application_, "Locations", "DbaseName");
}
std::string LibraryEntries::loginName() const {
  return store_.get(application_, "Titlebar", "UID", "");
}
std::string LibraryEntries::password() const {
  return store_.get(application_, "Titlebar", "PWD", "");
}
std::string LibraryEntries::sqlAuthentication() const {
  return store_.get(application_, "Titlebar", "SqlAuthentication", 0L);
}
std::string LibraryEntries::employeeId() const {
  return store_.get(application_, "Defaults", "EMPLOYEEID");
}

}  // namespace autotallix
