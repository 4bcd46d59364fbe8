/*
 * Talks to a document database through the ODBC driver manager. An OdbcWorkspace owns the
 * environment; an OdbcConnection shares it, connects through a temporary ConnectionHandle and
 * takes the handle over as its last step. run() prepares, binds and executes a Statement, while
 * firstRow(), execute() and endTransaction() put a guard around it or around the end of the
 * transaction, whose abort shuts the connection's sockets down. begin() turns autocommit off and
 * endTransaction() turns it on again after success, so rollback() can tell from that setting
 * whether there is anything to undo. Driver messages pass through scrubSecrets() before they go
 * into an exception.
 */
#include "library/odbc.hpp"

#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <utility>

#include "library/connection_sockets.hpp"
#include "library/odbc_calls.hpp"
#include "library/filing_deadline.hpp"

namespace autotallix {
namespace {

// Holds for connects without a deadline too; a deadline can only shorten it.
constexpr SQLULEN kLoginTimeoutSeconds = 15;

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Every diagnostic record of a handle as "[SQLSTATE] message" lines; the first SQLSTATE apart.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* firstState) {
  std::string text;
  // Records are numbered from 1, and the loop ends at the first one the driver does not have. A
  // message longer than the buffer comes back cut, with SQL_SUCCESS_WITH_INFO, which ok() accepts.
  // A null handle skips the loop and gives the fallback text.
  for (SQLSMALLINT record = 1; handle != nullptr; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::array<SQLCHAR, 1024> message{};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = odbc().SQLGetDiagRec(type, handle, record, state, &native, message.data(),
                                       static_cast<SQLSMALLINT>(message.size()), &length);
    if (!ok(rc)) break;
    if (record == 1 && firstState) *firstState = reinterpret_cast<const char*>(state);
    if (!text.empty()) text += "; ";
    text += "[";
    text += reinterpret_cast<const char*>(state);
    text += "] ";
    text += reinterpret_cast<const char*>(message.data());
  }
  return text.empty() ? std::string("no message from the driver") : text;
}

// The diagnostics are those of the last call on the handle, so this must come before any other
// call on it. The first SQLSTATE is handed to the exception apart from the text.
[[noreturn]] void fail(const std::string& action, SQLSMALLINT type, SQLHANDLE handle,
                       const std::vector<std::string>& secrets) {
  std::string state;
  const std::string why = diagnostics(type, handle, &state);
  throw DatabaseError(action + ": " + scrubSecrets(why, secrets), state);
}

struct EnvironmentHandle {
  SQLHENV env = SQL_NULL_HENV;
  EnvironmentHandle() {
    if (!ok(odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      throw DatabaseError("Cannot start the ODBC driver manager");
    }
    // Must come before a connection handle is made: the driver manager refuses one from an
    // environment whose version is not set.
    odbc().SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~EnvironmentHandle() {
    if (env) odbc().SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // Leaves null behind, so the destructor frees nothing and the new owner has to.
  SQLHENV release() { return std::exchange(env, nullptr); }
};

// A connection handle; disconnects and frees on destruction.
struct ConnectionHandle {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  ConnectionHandle(SQLHENV env, const FilingDeadline* deadline) {
    if (!ok(odbc().SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
      // No connection handle exists yet, so the environment is asked for the reason.
      fail("Cannot make an ODBC connection", SQL_HANDLE_ENV, env, {});
    }
    SQLULEN login = kLoginTimeoutSeconds;
    // With 4200 ms left secondsLeft() rounds up to 5, which is taken; with 60 s left the 15 stay.
    // A limited deadline never gives 0, which would mean waiting without end. The attribute has to
    // be set before connecting to have an effect on the login.
    if (deadline && deadline->limited()) login = std::min<SQLULEN>(login, deadline->secondsLeft());
    odbc().SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login), 0);
  }
  ~ConnectionHandle() {
    if (!dbc) return;
    if (connected) odbc().SQLDisconnect(dbc);
    odbc().SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  // Connects; returns the sockets the driver opened for it, held. A driver may run queries of
  // its own once logged in, where its login time-out no longer holds: past the deadline the
  // sockets that appeared since the connect began are shut down.
  HeldSockets connect(const std::string& connectionString, const std::vector<std::string>& secrets,
                      const FilingDeadline* deadline) {
    const SocketList before = processSockets();
    {
      // The guard ends with this block, while the list it refers to still exists and before the
      // new sockets are collected. When the connect fails, `connected` is still false and the
      // destructor frees the handle without disconnecting.
      const FilingDeadline::Guard guard(deadline, [&before] { shutDownNewSockets(before); });
      // No out-connection string is asked for: the driver's would repeat the password.
      const SQLRETURN rc = odbc().SQLDriverConnect(
          dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
      if (!ok(rc)) fail("Cannot connect to the ODBC data source", SQL_HANDLE_DBC, dbc, secrets);
    }
    // Set before the sockets are collected, so that an exception from there still disconnects.
    connected = true;
    return HeldSockets::newSince(before);
  }
  SQLHDBC release() {
    connected = false;
    return std::exchange(dbc, nullptr);
  }
};

std::string infoText(SQLHDBC dbc, SQLUSMALLINT what) {
  std::array<char, 256> buffer{};
  SQLSMALLINT length = 0;
  if (!ok(odbc().SQLGetInfo(dbc, what, buffer.data(), static_cast<SQLSMALLINT>(buffer.size()), &length))) {
    return {};
  }
  return buffer.data();
}

bool equalsNoCase(const char* a, const std::string& b) {
  return ::strcasecmp(a, b.c_str()) == 0;
}

// Decimal and numeric types are not among them: such columns are read as text, and insertRow()
// refuses a record number that comes as text.
bool isIntegerType(SQLSMALLINT type) {
  return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_BIGINT || type == SQL_TINYINT;
}

}  // namespace

// Works in two passes: values after PWD= become "***", then the whole message is given up if a
// secret still occurs in it. Empty secrets are skipped, as every text contains the empty string.
std::string scrubSecrets(std::string text, const std::vector<std::string>& secrets) {
  // Any PWD= pair a driver echoes, quoted or not.
  for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
    if (::strncasecmp(text.c_str() + at, "PWD=", 4) != 0) continue;
    const std::size_t start = at + 4;
    std::size_t end = start;
    if (end < text.size() && text[end] == '{') {
      for (++end; end < text.size(); ++end) {
        if (text[end] == '}') {
          // Inside braces "}}" stands for one "}": in "PWD={a}}b};" the value runs to the brace
          // after "b", not to the first one.
          if (end + 1 < text.size() && text[end + 1] == '}') { ++end; continue; }
          ++end;
          break;
        }
      }
    } else {
      end = text.find_first_of(";\n", start);
      if (end == std::string::npos) end = text.size();
    }
    text.replace(start, end - start, "***");
    // Together with the loop's ++at the search goes on just behind the asterisks: in "PWD=abc;"
    // start is 4, so `at` becomes 6 and then 7, the semicolon.
    at = start + 2;
  }
  for (const std::string& secret : secrets) {
    if (!secret.empty() && text.find(secret) != std::string::npos) {
      return "the driver's message is left out, as it holds the text of the password";
    }
  }
  return text;
}

// --- workspace -------------------------------------------------------------------------------

OdbcWorkspace::OdbcWorkspace(std::string name, std::string user, std::string password)
    : name_(std::move(name)), user_(std::move(user)), password_(std::move(password)) {
  EnvironmentHandle handle;
  env_ = handle.release();
}

OdbcWorkspace::~OdbcWorkspace() {
  // An environment can be freed only when its connections are gone; each OdbcConnection shares
  // ownership of the workspace, so this runs after they have freed their handles.
  if (env_) odbc().SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Finds the driver library in two lookups: the data source's name gives a driver's name, and that
// driver's attributes give the path. For a source listed with the driver "X", whose attributes
// hold "Driver=/usr/lib/x.so", the result is "/usr/lib/x.so". Names are compared without regard to
// case, and the first match wins.
std::string OdbcWorkspace::driverOf(const std::string& dsn) const {
  auto* env = static_cast<SQLHENV>(env_);
  std::string driverName;
  std::array<SQLCHAR, 256> name{};
  std::array<SQLCHAR, 1024> description{};
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT descriptionLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
       ok(odbc().SQLDataSources(env, direction, name.data(), static_cast<SQLSMALLINT>(name.size()),
                         &nameLength, description.data(),
                         static_cast<SQLSMALLINT>(description.size()), &descriptionLength));
       direction = SQL_FETCH_NEXT) {
    if (driverName.empty() && equalsNoCase(reinterpret_cast<const char*>(name.data()), dsn)) {
      driverName = reinterpret_cast<const char*>(description.data());
    }
  }
  // A slash means the source names the library file itself, so there is nothing to look up. An
  // unknown data source gives "".
  if (driverName.empty() || driverName.find('/') != std::string::npos) return driverName;
  std::string library;
  std::array<SQLCHAR, 4096> attributes{};
  SQLSMALLINT attributesLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
       ok(odbc().SQLDrivers(env, direction, description.data(),
                     static_cast<SQLSMALLINT>(description.size()), &descriptionLength,
                     attributes.data(), static_cast<SQLSMALLINT>(attributes.size()),
                     &attributesLength));
       direction = SQL_FETCH_NEXT) {
    if (!library.empty() ||
        !equalsNoCase(reinterpret_cast<const char*>(description.data()), driverName)) {
      continue;
    }
    // Attributes are "key=value" texts, each ended by a NUL, the list by a second one.
    for (const char* pair = reinterpret_cast<const char*>(attributes.data()); *pair;
         pair += std::strlen(pair) + 1) {
      if (::strncasecmp(pair, "Driver=", 7) == 0) library = pair + 7;
    }
  }
  // A driver that is not listed, or has no "Driver" attribute, is given by its name.
  return library.empty() ? driverName : library;
}

// --- statements ------------------------------------------------------------------------------

class OdbcConnection::Statement {
 public:
  // `deadline`: the statement may run no longer than it leaves (a lock that is not given up).
  // psqlODBC would pay two more round trips a statement for that ("SET statement_timeout"
  // before and after): its sessions get the limit once, as they start (libpqTimeouts).
  Statement(SQLHDBC dbc, const std::vector<std::string>& secrets, const FilingDeadline* deadline)
      : secrets_(secrets) {
    if (!ok(odbc().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
      fail("Cannot make an ODBC statement", SQL_HANDLE_DBC, dbc, secrets_);
    }
    if (deadline && deadline->limited()) {
      // Here 0 would mean no limit; secondsLeft() gives at least 1, even when the deadline has
      // passed.
      odbc().SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(deadline->secondsLeft()), 0);
    }
  }
  ~Statement() {
    if (stmt_) odbc().SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  // Moving a deque hands over its storage, so the addresses already given to SQLBindParameter stay
  // valid. That lets run() of the connection return a statement that has bound its values.
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), secrets_(other.secrets_),
        texts_(std::move(other.texts_)), numbers_(std::move(other.numbers_)),
        dates_(std::move(other.dates_)), lengths_(std::move(other.lengths_)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  void run(const std::string& sql, const std::vector<Value>& parameters) {
    check(odbc().SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
          "Cannot prepare a statement");
    SQLUSMALLINT index = 1;
    for (const Value& value : parameters) bind(index++, value);
    const SQLRETURN rc = odbc().SQLExecute(stmt_);
    // An UPDATE or DELETE that touches no row returns SQL_NO_DATA, which is no failure.
    if (rc != SQL_NO_DATA) check(rc, "Cannot run a statement");
  }

  std::optional<std::vector<Value>> fetchRow() {
    SQLSMALLINT columns = 0;
    check(odbc().SQLNumResultCols(stmt_, &columns), "Cannot read a result");
    // A statement without a result set has no columns, and fetching from it would be an error.
    if (columns == 0) return std::nullopt;
    const SQLRETURN rc = odbc().SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return std::nullopt;
    check(rc, "Cannot read a result");
    std::vector<Value> row;
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
      row.push_back(columnValue(column));
    }
    return row;
  }

 private:
  void check(SQLRETURN rc, const char* action) {
    if (!ok(rc)) fail(action, SQL_HANDLE_STMT, stmt_, secrets_);
  }

  void bind(SQLUSMALLINT index, const Value& value) {
    // The driver reads the value and its length at SQLExecute, not here, so both are kept in the
    // deques. For numbers and dates the length only tells NULL from a value, and 0 means a value.
    SQLLEN& length = lengths_.emplace_back(0);
    SQLRETURN rc;
    if (const auto* text = std::get_if<std::string>(&value)) {
      std::string& buffer = texts_.emplace_back(*text);
      length = static_cast<SQLLEN>(buffer.size());
      // The column size is at least 1, as a driver may refuse 0; the length stays 0, so an empty
      // text arrives as empty and not as NULL.
      rc = odbc().SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                            std::max<SQLULEN>(buffer.size(), 1), 0, buffer.data(), length, &length);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      SQLBIGINT& buffer = numbers_.emplace_back(*number);
      rc = odbc().SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                            &buffer, 0, &length);
    } else if (const auto* date = std::get_if<Date>(&value)) {
      SQL_DATE_STRUCT& buffer = dates_.emplace_back();
      buffer.year = static_cast<SQLSMALLINT>(date->year);
      buffer.month = static_cast<SQLUSMALLINT>(date->month);
      buffer.day = static_cast<SQLUSMALLINT>(date->day);
      // 10 is the width of a date written as yyyy-mm-dd.
      rc = odbc().SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
                            &buffer, 0, &length);
    } else {
      // The null value carries no type, so it goes as a text parameter with no buffer; the length
      // alone marks it as NULL.
      length = SQL_NULL_DATA;
      rc = odbc().SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr,
                            0, &length);
    }
    check(rc, "Cannot bind a parameter");
  }

  Value columnValue(SQLUSMALLINT column) {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    check(odbc().SQLDescribeCol(stmt_, column, nullptr, 0, nullptr, &type, &size, &digits, &nullable),
          "Cannot read a result");
    SQLLEN indicator = 0;
    if (isIntegerType(type)) {
      SQLBIGINT number = 0;
      check(odbc().SQLGetData(stmt_, column, SQL_C_SBIGINT, &number, sizeof number, &indicator),
            "Cannot read a result");
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      return static_cast<std::int64_t>(number);
    }
    std::string text;
    std::array<char, 1024> chunk{};
    // Long values come in pieces of up to 1023 bytes, as each ends with a NUL. For 2500 bytes the
    // indicator says 2500, 1477 and 454 in turn, so 1023, 1023 and 454 bytes are added, and
    // SQL_SUCCESS on the last piece ends the loop. SQL_NO_TOTAL means the driver does not know the
    // rest, and the piece is taken as full.
    while (true) {
      const SQLRETURN rc =
          odbc().SQLGetData(stmt_, column, SQL_C_CHAR, chunk.data(), chunk.size(), &indicator);
      if (rc == SQL_NO_DATA) break;
      check(rc, "Cannot read a result");
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      const std::size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(chunk.size()))
                                  ? chunk.size() - 1
                                  : static_cast<std::size_t>(indicator);
      text.append(chunk.data(), got);
      if (rc == SQL_SUCCESS) break;
    }
    return text;
  }

  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  // Refers to the list passed in, the connection's own, so a statement must not outlive its
  // connection.
  const std::vector<std::string>& secrets_;
  // Bound buffers stay put until the statement has run (deques never move their elements).
  std::deque<std::string> texts_;
  std::deque<SQLBIGINT> numbers_;
  std::deque<SQL_DATE_STRUCT> dates_;
  std::deque<SQLLEN> lengths_;
};

// --- connection ------------------------------------------------------------------------------

OdbcConnection::OdbcConnection(std::shared_ptr<OdbcWorkspace> workspace, std::string name,
                               const std::string& connectionString,
                               std::vector<std::string> secrets, const FilingDeadline* deadline)
    : workspace_(std::move(workspace)), name_(std::move(name)), connectionString_(connectionString),
      secrets_(std::move(secrets)) {
  // Until release() this handle owns the connection: an exception before that disconnects and
  // frees it, which the destructor of a half-built OdbcConnection would not do.
  ConnectionHandle handle(static_cast<SQLHENV>(workspace_->environment()), deadline);
  sockets_ = handle.connect(connectionString, secrets_, deadline);
  const std::string quote = infoText(handle.dbc, SQL_IDENTIFIER_QUOTE_CHAR);
  // A driver that cannot quote names answers with a space; '\0' then makes quoteIdentifier()
  // return names unchanged.
  quote_ = (quote.empty() || quote == " ") ? '\0' : quote.front();
  dbms_ = infoText(handle.dbc, SQL_DBMS_NAME);
  dbc_ = handle.release();
}

OdbcConnection::~OdbcConnection() {
  if (!dbc_) return;
  // ODBC refuses to disconnect while a transaction is open, so it is undone first.
  rollback();
  odbc().SQLDisconnect(dbc_);
  odbc().SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

void OdbcConnection::checkReachable(const std::string& connectionString,
                                    const std::vector<std::string>& secrets,
                                    const FilingDeadline* deadline) {
  EnvironmentHandle env;
  // Declared after the environment and therefore destroyed before it, as the order of freeing
  // requires.
  ConnectionHandle handle(env.env, deadline);
  handle.connect(connectionString, secrets, deadline);
}

// May run on the watchdog's thread while another thread is blocked in a driver call, so it touches
// the sockets only and no ODBC handle.
void OdbcConnection::abortIo() const noexcept { sockets_.shutDown(); }

std::unique_ptr<DocumentDatabase> OdbcConnection::reconnect(const FilingDeadline* deadline) const {
  auto connection = std::make_unique<OdbcConnection>(workspace_, name_, connectionString_, secrets_, deadline);
  // The constructor uses its deadline for connecting only; the statements take theirs from this
  // call.
  connection->setDeadline(deadline);
  return connection;
}

bool OdbcConnection::committedRowExists(std::string_view table, std::string_view idColumn, std::int64_t id) {
  // PostgreSQL allows LOCK TABLE only inside a transaction and holds the lock to its end; the
  // rollback below lets it go, and nothing was changed. The answer is about other connections'
  // work, so ask on a new connection, such as one from reconnect().
  begin();
  // A SHARE lock waits for every transaction that is writing the table to end, the one whose
  // commit went unanswered included; SQLite readers see only committed rows anyway.
  if (dbms_ == "PostgreSQL") execute("LOCK TABLE " + quoteIdentifier(table) + " IN SHARE MODE");
  const auto row = firstRow("SELECT " + quoteIdentifier(idColumn) + " FROM " + quoteIdentifier(table) + " WHERE " +
                                quoteIdentifier(idColumn) + " = ?",
                            {id});
  rollback();
  return row.has_value();
}

std::string OdbcConnection::quoteIdentifier(std::string_view name) const {
  if (quote_ == '\0') return std::string(name);
  return quoted(name, quote_);
}

OdbcConnection::Statement OdbcConnection::run(const std::string& sql,
                                              const std::vector<Value>& parameters) {
  Statement statement(dbc_, secrets_, dbms_ == "PostgreSQL" ? nullptr : deadline_);
  statement.run(sql, parameters);
  return statement;
}

std::optional<std::vector<Value>> OdbcConnection::firstRow(const std::string& sql,
                                                           const std::vector<Value>& parameters) {
  // The temporary statement is freed at the end of the return expression, before the guard goes,
  // so the fetch and the freeing are covered as well as the run. When the deadline has passed
  // already, the guard shuts the sockets down before the call begins.
  const FilingDeadline::Guard guard(deadline_, [this] { abortIo(); });
  return run(sql, parameters).fetchRow();
}

void OdbcConnection::execute(const std::string& sql, const std::vector<Value>& parameters) {
  const FilingDeadline::Guard guard(deadline_, [this] { abortIo(); });
  run(sql, parameters);
}

std::int64_t OdbcConnection::insertRow(std::string_view table,
                                       const std::vector<std::string>& columns,
                                       const std::vector<Value>& values,
                                       std::string_view idColumn) {
  const std::string insert = insertStatement(*this, table, columns);
  std::optional<std::vector<Value>> row;
  if (dbms_ == "PostgreSQL") {
    row = firstRow(insert + " RETURNING " + quoteIdentifier(idColumn), values);
  } else if (dbms_ == "SQLite") {
    // The SQLite driver runs RETURNING but gives no result set; the row id of this
    // connection's last insert is the new record's.
    execute(insert, values);
    row = firstRow("SELECT last_insert_rowid()", {});
  } else {
    // Thrown before any insert, so an unsupported database is left unchanged.
    throw DatabaseError("Cannot tell the number of a new record in a \"" + dbms_ +
                        "\" database");
  }
  if (!row || row->empty() || !std::holds_alternative<std::int64_t>(row->front())) {
    throw DatabaseError("The database gave no number for the new record in \"" +
                        std::string(table) + "\"");
  }
  return std::get<std::int64_t>(row->front());
}

void OdbcConnection::begin() {
  // ODBC has no call that starts a transaction: with autocommit off, the next statement opens one,
  // and it lasts until endTransaction().
  if (!ok(odbc().SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    fail("Cannot start a transaction", SQL_HANDLE_DBC, dbc_, secrets_);
  }
}

void OdbcConnection::endTransaction(bool commit) {
  const FilingDeadline::Guard guard(deadline_, [this] { abortIo(); });
  const SQLRETURN rc = odbc().SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  // An exception here leaves autocommit off, so a later rollback() still tries to end the
  // transaction. After a failed commit the outcome can be unknown, as the server may have
  // committed and only its answer was lost; committedRowExists() on a new connection can settle
  // that.
  if (!ok(rc)) fail(commit ? "Cannot commit" : "Cannot roll back", SQL_HANDLE_DBC, dbc_, secrets_);
  odbc().SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

void OdbcConnection::commit() { endTransaction(true); }

void OdbcConnection::rollback() noexcept {
  // Starts as on, so a driver that does not answer the question counts as having no transaction
  // open. After a successful commit the setting is on again, so the destructor's call does
  // nothing.
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  odbc().SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
  if (autocommit == SQL_AUTOCOMMIT_ON) return;
  try {
    // The destructor relies on this not throwing, so a failed rollback is dropped and the
    // disconnect still follows.
    endTransaction(false);
  } catch (...) {
  }
}

}  // namespace autotallix
