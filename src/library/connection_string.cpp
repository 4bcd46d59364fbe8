/*
 * Builds the two ODBC strings of an opening, one to open the data source and one to check it can
 * be reached. Each value passes through add, which writes it bare, braces it, or throws when the
 * driver's quoting rule does not cover it. Fixed text goes through addLiteral, which alone places
 * the separators between pairs. A refusal leaves buildConnectionStrings by exception, so the
 * caller gets both strings or neither.
 */
#include "library/connection_string.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/error.hpp"

namespace autotallix {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool containsNoCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         }) != text.end();
}

struct KnownDriver {
  std::string_view marker;  // part of the library's file name or the driver's registered name
  DriverQuoting::Braces braces;
  bool libpq = false;
};

// What was seen of each driver: psqlODBC takes a braced PWD as the password and any other
// braced value literally, braces included; the SQLite ODBC driver cuts a braced value at its
// first ";". Microsoft's SQL Server driver documents full brace quoting.
constexpr std::array kKnownDrivers{
    KnownDriver{"psqlodbc", DriverQuoting::Braces::PasswordOnly, true},
    KnownDriver{"sqlite3odbc", DriverQuoting::Braces::None},
    KnownDriver{"sqliteodbc", DriverQuoting::Braces::None},
    KnownDriver{"msodbcsql", DriverQuoting::Braces::All},
};

}  // namespace

DriverQuoting DriverQuoting::forDriver(std::string_view driver) {
  for (const KnownDriver& known : kKnownDrivers) {
    // The marker may stand anywhere, in any case, so "/usr/lib/psqlodbcw.so" matches "psqlodbc".
    // The first match in table order wins.
    if (containsNoCase(driver, known.marker)) {
      return {std::string(driver), known.braces, known.libpq};
    }
  }
  // An unknown driver can still be used, but a value that needs quotes is then refused by add.
  return {std::string(driver), Braces::None};
}

bool needsQuoting(std::string_view value) {
  // Empty text stands bare as "KEY=". Returning here also keeps front() and back() below from
  // being called on an empty view, which is undefined.
  if (value.empty()) return false;
  if (value.find_first_of(";{}=") != std::string_view::npos) return true;
  // The cast matters: std::isspace is undefined for a negative char, such as a UTF-8 byte where
  // char is signed.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  return blank(value.front()) || blank(value.back());
}

std::string braceQuoted(std::string_view value) {
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    // Doubling keeps a "}" in the value from closing the quotes: "a}b" becomes "{a}}b}".
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

ConnectionStringBuilder& ConnectionStringBuilder::add(std::string_view keyword,
                                                      std::string_view value,
                                                      std::string_view setting) {
  std::string pair(keyword);
  pair += '=';
  if (!needsQuoting(value)) {
    pair += value;
  } else {
    // With PasswordOnly, PWD "a;b" goes in as "PWD={a;b}", while the same text as UID is refused.
    const bool honoured =
        quoting_.braces == DriverQuoting::Braces::All ||
        (quoting_.braces == DriverQuoting::Braces::PasswordOnly && equalsNoCase(keyword, "PWD"));
    if (!honoured) {
      throw RuntimeError(err::UnsafeValue,
                         "The setting " + std::string(setting) +
                             " holds \";\", \"{\", \"}\", \"=\" or blanks at its ends, which the "
                             "ODBC driver \"" + quoting_.driver +
                             "\" cannot take safely in a connection string");
    }
    pair += braceQuoted(value);
  }
  return addLiteral(pair);
}

ConnectionStringBuilder& ConnectionStringBuilder::addLiteral(std::string_view text) {
  // A separator is added only between pairs, so text that already ends in ";" does not get a
  // second one.
  if (!text_.empty() && text_.back() != ';') text_ += ';';
  text_ += text;
  return *this;
}

std::string libpqTimeouts(std::chrono::seconds statementLimit) {
  std::string options = "pqopt={keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000";
  // The option is given in milliseconds, so 30 s becomes 30000. Zero or less leaves it out, and
  // the session keeps the server's own setting.
  if (statementLimit.count() > 0) {
    options += " options='-c statement_timeout=" + std::to_string(statementLimit.count() * 1000) + "'";
  }
  return options + "}";
}

ConnectionStrings buildConnectionStrings(const OdbcLogin& login, const DriverQuoting& quoting,
                                         std::chrono::seconds statementLimit) {
  const std::string where = " of " + login.application;
  const auto setting = [&](std::string_view section, std::string_view key) {
    return "\"" + std::string(section) + "\"/\"" + std::string(key) + "\"" + where;
  };
  ConnectionStringBuilder dataSource(quoting);
  ConnectionStringBuilder check(quoting);
  dataSource.add("DSN", login.dsn, setting("Locations", "DSN"))
      .add("DATABASE", login.database, setting("Locations", "DbaseName"));
  check.add("DSN", login.dsn, setting("Locations", "DSN"));
  if (login.sqlAuthentication) {
    // Both strings carry the same login, so the check logs in as the opening will.
    for (ConnectionStringBuilder* string : {&dataSource, &check}) {
      string->add("UID", login.uid, setting("Titlebar", "UID"))
          .add("PWD", login.pwd, setting("Titlebar", "PWD"));
    }
  } else {
    dataSource.addLiteral("Trusted_Connection=Yes");
    check.addLiteral("Trusted_Connection=Yes;");
  }
  if (quoting.libpq) {
    const std::string timeouts = libpqTimeouts(statementLimit);
    dataSource.addLiteral(timeouts);
    // The trusted check string ends in ";" and keeps that end.
    std::string checked = check.str();
    const bool endsInSeparator = !checked.empty() && checked.back() == ';';
    // The end is taken off and put back after the options: "DSN=a;Trusted_Connection=Yes;" becomes
    // "DSN=a;Trusted_Connection=Yes;pqopt={...};".
    if (endsInSeparator) checked.pop_back();
    checked += ";" + timeouts + (endsInSeparator ? ";" : "");
    return {dataSource.str(), checked};
  }
  return {dataSource.str(), check.str()};
}

}  // namespace autotallix
