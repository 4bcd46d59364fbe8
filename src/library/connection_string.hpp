// ODBC connection strings that a value cannot change.
//
// A connection string is a list of KEY=value pairs joined by ";". A value holding ";", "{",
// "}" or "=", or blanks at its ends, would end its pair early or add keys of its own (a password
// "x;DATABASE=other" opens the other database). ODBC's answer is brace quoting, "{...}" with
// "}" doubled, but drivers honour it unevenly: psqlODBC only for PWD, the SQLite ODBC driver
// not at all. So each driver has a quoting rule, and a value that needs quotes where its driver
// does not honour them is refused with an error (UnsafeValue) instead of connecting elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace autotallix {

/// How far a driver honours brace-quoted values.
struct DriverQuoting {
  enum class Braces { All, PasswordOnly, None };
  std::string driver;  // the driver's name or library, for messages
  Braces braces = Braces::None;
  /// Settings of the driver's own that bound its waits on a server that stops answering
  /// ("" when none are known for it); added to both strings of an opening.
  std::string timeouts;

  /// The rule for a driver library ("/usr/lib/.../psqlodbcw.so") or registered driver name.
  /// Drivers not known to honour braces get Braces::None.
  static DriverQuoting forDriver(std::string_view driver);
};

/// True when `value` cannot stand unquoted in a connection string.
bool needsQuoting(std::string_view value);

/// `value` in braces with every "}" doubled.
std::string braceQuoted(std::string_view value);

/// Joins KEY=value pairs, quoting or refusing values as the driver's rule says.
class ConnectionStringBuilder {
 public:
  explicit ConnectionStringBuilder(DriverQuoting quoting) : quoting_(std::move(quoting)) {}

  /// Adds "KEY=value"; `setting` names where the value came from, for the refusal's message
  /// (which never holds the value itself).
  ConnectionStringBuilder& add(std::string_view keyword, std::string_view value,
                               std::string_view setting);
  /// Adds text of the component's own, as it is ("Trusted_Connection=Yes").
  ConnectionStringBuilder& addLiteral(std::string_view text);

  const std::string& str() const noexcept { return text_; }

 private:
  DriverQuoting quoting_;
  std::string text_;
};

/// What the opening of a data source reads from the target application's entries.
struct OdbcLogin {
  std::string application;  // "Tallix" or "Murvane", for messages
  std::string dsn;
  std::string database;
  std::string uid;
  std::string pwd;
  bool sqlAuthentication = false;  // false: a trusted connection
};

/// The two strings of an opening. The data-source string names the database, the check string
/// does not; the trusted check string ends in ";". (DAO's "ODBC;" type prefix is not part of an
/// ODBC connection string and is left out.)
struct ConnectionStrings {
  std::string dataSource;
  std::string check;
};

ConnectionStrings buildConnectionStrings(const OdbcLogin& login, const DriverQuoting& quoting);

}  // namespace autotallix
