/*
 * Runs the document database on one SQLite connection: it checks the file, opens it, then
 * prepares, binds and steps one statement per call. firstRow() and execute() share prepare(),
 * bindAll() and fail(), and insertRow(), committedRowExists(), begin() and commit() are built on
 * those two. setDeadline() decides how long locks and slow statements are put up with, so it is
 * called again when a connection is opened, moved or reconnected. A transaction is begin(), the
 * statements, then commit(); rollback() does nothing when none is open.
 */
#include "library/jet_database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <thread>

#include "library/filing_deadline.hpp"

namespace autotallix {
namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// What the first bytes of the file say it is.
enum class FileKind { Sqlite, Jet, Ace, Other };

FileKind kindOf(const std::filesystem::path& file) {
  std::array<char, 20> header{};
  std::ifstream in(file, std::ios::binary);
  in.read(header.data(), header.size());
  const std::string_view bytes(header.data(), static_cast<std::size_t>(in.gcount()));
  // The length 16 is given because the magic text ends in a NUL, which a plain literal would lose.
  // The view holds only the bytes read, so an empty file ends as Other.
  if (bytes.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) return FileKind::Sqlite;
  // The size test comes first because substr(4, ...) throws on a view shorter than 4 bytes; the
  // text fills bytes 4 to 18, hence 19.
  if (bytes.size() >= 19 && bytes.substr(4, 15) == "Standard Jet DB") return FileKind::Jet;
  if (bytes.size() >= 19 && bytes.substr(4, 15) == "Standard ACE DB") return FileKind::Ace;
  return FileKind::Other;
}

}  // namespace

JetDatabase::JetDatabase(const std::filesystem::path& file, const FilingDeadline* deadline)
    : path_(file), deadline_(deadline) {
  const std::string name = path_.string();
  // SQLite falls back to a read-only connection when the file may not be written, and the failure
  // would show only at the first write. Asking here reports it at once with the system's reason.
  if (::access(name.c_str(), R_OK | W_OK) != 0) {
    throw fileError(errno, "Cannot open the document database", name);
  }
  switch (kindOf(path_)) {
    case FileKind::Sqlite: break;
    case FileKind::Jet:
    case FileKind::Ace:
      throw DatabaseError("The document database \"" + name +
                          "\" is a Microsoft Access (Jet/ACE) file; this system keeps its "
                          "document database as a SQLite file: convert it first");
    case FileKind::Other:
      throw DatabaseError("The file \"" + name + "\" is not a document database");
  }
  open(SQLITE_OPEN_READWRITE);
  // The object may outlive the deadline: a filing sets its own on it again.
  setDeadline(nullptr);
}

// Skips the access and header checks, as a file still to be created has nothing to check.
JetDatabase::JetDatabase(const std::filesystem::path& file, Created) : path_(file) {
  open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

JetDatabase JetDatabase::create(const std::filesystem::path& file) {
  return JetDatabase(file, Created{});
}

void JetDatabase::open(int flags) {
  // NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use one object
  // at the same time.
  if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open still gives a handle, which holds the message and must be closed; it is null
    // only when memory ran out. The destructor does not run after a constructor throws, so the
    // handle is closed here and in the catch below.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("Cannot open the document database \"" + path_.string() + "\": " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
  setDeadline(deadline_);
  // Reading the schema proves the file is a database this library can read.
  try {
    execute("SELECT count(*) FROM sqlite_schema");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

JetDatabase::~JetDatabase() { sqlite3_close(db_); }

// The handlers registered with SQLite hold the deadline's address, not this object's, so they
// survive the move. The source keeps a null handle, which sqlite3_close() accepts.
JetDatabase::JetDatabase(JetDatabase&& other) noexcept
    : path_(std::move(other.path_)), db_(other.db_) {
  other.db_ = nullptr;
  setDeadline(other.deadline_);
}

// Called by SQLite while another connection holds a lock: 0 gives up with a busy error, 1 tries
// again. Attempts count from 0, so the pauses are 1, 2, 4, 8, 16 and 32 ms, then 50 ms each. A
// deadline without a limit never passes, so that wait has no end.
int JetDatabase::waitWhileLocked(void* user, int attempts) {
  const auto* deadline = static_cast<const FilingDeadline*>(user);
  if (deadline->passed()) return 0;
  // Short pauses first, so that a lock held for a moment costs little; then every 50 ms.
  auto pause = std::chrono::milliseconds(attempts < 6 ? 1 << attempts : 50);
  // Cuts the pause to the time left (50 ms becomes 20 when 20 are left), but not below 1 ms, so
  // the loop does not spin.
  if (deadline->limited()) pause = std::max(std::chrono::milliseconds(1), std::min(pause, deadline->left()));
  std::this_thread::sleep_for(pause);
  return 1;
}

// SQLite keeps the bare pointer, so the deadline must live until another call here replaces it. A
// connection has one busy handler: setting the timeout removes waitWhileLocked, and the reverse.
void JetDatabase::setDeadline(const FilingDeadline* deadline) {
  deadline_ = deadline;
  if (!db_) return;
  // Without a limit the progress handler gets the interval 0, which switches it off.
  const bool limited = deadline_ && deadline_->limited();
  // Under a filing's deadline a lock is waited for as long as the filing may take
  // ("FilingTimeout"; 0: no limit); outside a filing for the fixed busy timeout.
  if (deadline_) {
    sqlite3_busy_handler(db_, &JetDatabase::waitWhileLocked, const_cast<FilingDeadline*>(deadline_));
  } else {
    sqlite3_busy_timeout(db_, static_cast<int>(kBusyTimeout.count()));
  }
  // A statement that runs past the deadline is interrupted.
  sqlite3_progress_handler(
      db_, limited ? 1000 : 0,
      [](void* user) { return static_cast<const FilingDeadline*>(user)->passed() ? 1 : 0; },
      limited ? const_cast<FilingDeadline*>(deadline_) : nullptr);
}

std::unique_ptr<DocumentDatabase> JetDatabase::reconnect(const FilingDeadline* deadline) const {
  auto database = std::make_unique<JetDatabase>(path_, deadline);
  // The constructor drops its deadline once the file is open, so it is set again for the
  // statements to come.
  database->setDeadline(deadline);
  return database;
}

// Holds only on a connection that did not write the row in a transaction still open, since a
// connection sees its own uncommitted rows; one fresh from reconnect() has none.
bool JetDatabase::committedRowExists(std::string_view table, std::string_view idColumn, std::int64_t id) {
  // A reader of another connection sees committed rows only.
  return firstRow("SELECT " + quoteIdentifier(idColumn) + " FROM " + quoteIdentifier(table) + " WHERE " +
                      quoteIdentifier(idColumn) + " = ?",
                  {id})
      .has_value();
}

// Reads what the last failing call left on the connection, so it must run before anything else
// uses db_.
void JetDatabase::fail(const std::string& action) const {
  throw DatabaseError(action + " in \"" + path_.string() + "\": " + sqlite3_errmsg(db_),
                      std::to_string(sqlite3_extended_errcode(db_)));
}

std::string JetDatabase::quoteIdentifier(std::string_view name) const { return quoted(name, '"'); }

namespace {

// Null means failure, or a text with no statement in it. Only the first statement of the text is
// compiled.
Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return nullptr;
  }
  return Statement(raw);
}

// SQLite numbers parameters from 1. A value too many makes its bind fail; a placeholder without a
// value reads as NULL.
bool bindAll(sqlite3_stmt* statement, const std::vector<Value>& parameters) {
  int index = 1;
  for (const Value& value : parameters) {
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                             SQLITE_TRANSIENT);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *number);
    } else if (std::holds_alternative<Date>(value)) {
      // Dates are kept as ISO text, as the SQLite ODBC driver writes them.
      const std::string text = textOf(value);
      // SQLite must take its own copy, as this local text is gone before the statement is stepped.
      rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

Value columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return std::monostate{};
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    default: {
      // The text is fetched before its size, because fetching may convert the value and the size
      // must be that of the converted form. Reals and blobs come out this way too.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
  }
}

}  // namespace

std::optional<std::vector<Value>> JetDatabase::firstRow(const std::string& sql,
                                                        const std::vector<Value>& parameters) {
  Statement statement = prepare(db_, sql);
  if (!statement || !bindAll(statement.get(), parameters)) fail("Cannot read");
  // One step is enough for insertRow() as well: SQLite makes all changes of a RETURNING statement
  // before it hands out the first row.
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail("Cannot read");
  std::vector<Value> row;
  const int columns = sqlite3_column_count(statement.get());
  for (int column = 0; column < columns; ++column) row.push_back(columnValue(statement.get(), column));
  return row;
}

void JetDatabase::execute(const std::string& sql, const std::vector<Value>& parameters) {
  Statement statement = prepare(db_, sql);
  if (!statement || !bindAll(statement.get(), parameters)) fail("Cannot run a statement");
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail("Cannot run a statement");
}

std::int64_t JetDatabase::insertRow(std::string_view table, const std::vector<std::string>& columns,
                                    const std::vector<Value>& values, std::string_view idColumn) {
  // RETURNING gives the number of this very row, whatever other connections insert.
  const std::string sql =
      insertStatement(*this, table, columns) + " RETURNING " + quoteIdentifier(idColumn);
  const auto row = firstRow(sql, values);
  // The row may be in the table by now, so within a transaction the caller's rollback() has to
  // take it out.
  if (!row || row->empty() || !std::holds_alternative<std::int64_t>(row->front())) {
    throw DatabaseError("The database gave no number for the new record in \"" +
                        std::string(table) + "\"");
  }
  return std::get<std::int64_t>(row->front());
}

void JetDatabase::begin() {
  // IMMEDIATE takes the write lock at once (waiting under the busy timeout), so a writer never
  // fails half-way on a lock upgrade.
  execute("BEGIN IMMEDIATE");
}

void JetDatabase::commit() { execute("COMMIT"); }

void JetDatabase::rollback() noexcept {
  // SQLite ends the transaction itself after some errors, and autocommit mode tells whether one is
  // still open. sqlite3_exec() reports failure by its result, where execute() would throw.
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace autotallix
