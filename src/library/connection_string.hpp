// ODBC connection strings that a value cannot change.
//
// A connection string is a list of KEY=value pairs joined by ";". A value holding ";", "{",
// "}" or "=", or blanks at its ends, would end its pair early or add keys of its own (a password
// "x;DATABASE=other" opens the other database). ODBC's answer is brace quoting, "{...}" with
// "}" doubled, but drivers honour it unevenly: psqlODBC only for PWD, the SQLite ODBC driver
// not at all. So each driver has a quoting rule, and a value that needs quotes where its driver
// does not honour them is refused with an error (UnsafeValue) instead of connecting elsewhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace autotallix {

/// How far a driver honours brace-quoted values.
struct DriverQuoting {
  enum class Braces { All, PasswordOnly, None };
  std::string driver;  // the driver's name or library, for messages
  Braces braces = Braces::None;
  /// The driver passes options to libpq (psqlODBC): the strings of an opening then carry the
  /// time-outs of `libpqTimeouts`.
  bool libpq = false;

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

/// libpq's options that bound its waits, for psqlODBC's "pqopt": TCP keep-alive probes after
/// 5 s of silence, every 2 s, 3 of them (a server whose machine is gone is noticed in about
/// 11 s); data the server does not acknowledge within 10 s ends the connection; and, when
/// `statementLimit` is not zero, the server ends a statement that runs longer (set once as the
/// session starts, so that no statement costs another round trip for it).
std::string libpqTimeouts(std::chrono::seconds statementLimit);

/// `statementLimit`: the longest a statement may run (0: no limit), where the driver takes it
/// in the connection string.
ConnectionStrings buildConnectionStrings(const OdbcLogin& login, const DriverQuoting& quoting,
                                         std::chrono::seconds statementLimit = std::chrono::seconds(0));

}  // namespace autotallix
