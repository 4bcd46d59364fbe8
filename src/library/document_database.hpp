// What the filing needs of a document database, whichever kind it is.
//
// The embedded SQLite file and an ODBC connection both offer this interface; the filing is
// written once against it. Look-ups take every value as a bound parameter; identifiers are
// quoted as the connected database wants; a new row's number comes from the database itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace autotallix {

/// A calendar date without time of day.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

/// A column value read or written: Null, a whole number, text, or a date.
using Value = std::variant<std::monostate, std::int64_t, std::string, Date>;

/// True for Null and for empty text.
bool isNullOrEmpty(const Value& value);
/// The value as text (a number in decimal digits); Null gives "".
std::string textOf(const Value& value);

/// A database error: the description, and the SQLSTATE where the database gave one.
class DatabaseError : public RuntimeError {
 public:
  DatabaseError(std::string description, std::string sqlState = {})
      : RuntimeError(err::DatabaseError, std::move(description)), sqlState_(std::move(sqlState)) {}
  const std::string& sqlState() const noexcept { return sqlState_; }

 private:
  std::string sqlState_;
};

class FilingDeadline;

class DocumentDatabase {
 public:
  virtual ~DocumentDatabase() = default;

  /// The deadline the calls from now on are held to (none: null). The database sets its own
  /// time-outs from the time left and lets the deadline abort a call that blocks past it.
  virtual void setDeadline(const FilingDeadline* deadline) = 0;

  /// A new connection to the same database, held to `deadline`.
  virtual std::unique_ptr<DocumentDatabase> reconnect(const FilingDeadline* deadline) const = 0;

  /// True when a committed row of `table` has `idColumn` = `id`. Waits for transactions that
  /// are writing `table` to end first, so that a commit whose answer was lost is seen as it
  /// ended; to be asked on a connection of its own (`reconnect`).
  virtual bool committedRowExists(std::string_view table, std::string_view idColumn, std::int64_t id) = 0;

  /// `name` as a quoted identifier of this database.
  virtual std::string quoteIdentifier(std::string_view name) const = 0;

  /// The first row of `sql` with `parameters` bound to its "?" in order; nullopt when the
  /// query gives no row.
  virtual std::optional<std::vector<Value>> firstRow(const std::string& sql,
                                                     const std::vector<Value>& parameters) = 0;

  /// Runs a statement with `parameters` bound; for schema work and clean-up.
  virtual void execute(const std::string& sql, const std::vector<Value>& parameters = {}) = 0;

  /// Inserts one row into `table` and returns the number that the database gave its
  /// auto-numbered column `idColumn`.
  virtual std::int64_t insertRow(std::string_view table, const std::vector<std::string>& columns,
                                 const std::vector<Value>& values, std::string_view idColumn) = 0;

  /// A transaction for writing. Look-ups before it run in autocommit, so that concurrent
  /// writers only wait for each other while they write.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
};

/// Rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(DocumentDatabase& database) : database_(database) { database_.begin(); }
  ~Transaction() {
    if (!done_) database_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    database_.commit();
    done_ = true;
  }
  /// Rolls back now (after a commit that failed, so that the transaction is surely over).
  void rollback() noexcept {
    if (!done_) database_.rollback();
    done_ = true;
  }

 private:
  DocumentDatabase& database_;
  bool done_ = false;
};

/// "INSERT INTO t (a, b) VALUES (?, ?)" with quoted names; both kinds build their insert here.
std::string insertStatement(const DocumentDatabase& database, std::string_view table,
                            const std::vector<std::string>& columns);

/// Doubles `quote` inside `name` and puts it around.
std::string quoted(std::string_view name, char quote);

}  // namespace autotallix
