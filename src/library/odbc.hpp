// The ODBC side of the document database, on unixODBC.
//
// OdbcWorkspace is an ODBC environment under the name and login that the component gives its
// workspace; OdbcConnection is one connection to a data source in it, opened with a connection
// string that the driver completes without prompting. Every handle is owned and freed here.
// Driver messages are collected with their SQLSTATE and scrubbed of any "PWD=" pair before they
// go into an error; a driver message that still holds the password's text is left out whole, so
// a secret never reaches a message or the log, nor shows through its masking.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/connection_sockets.hpp"
#include "library/document_database.hpp"

namespace autotallix {

/// A driver's `text` as it may be shown: the value of every "PWD=" pair replaced by "***"; and
/// when a (non-empty) secret still occurs in it, a note in its place that the driver's message
/// was left out. Masking each occurrence would show where the secret stands: a password that is
/// also the host, the user name or a single letter would be plain to read around the stars.
std::string scrubSecrets(std::string text, const std::vector<std::string>& secrets);

class OdbcWorkspace {
 public:
  OdbcWorkspace(std::string name, std::string user, std::string password);
  ~OdbcWorkspace();
  OdbcWorkspace(const OdbcWorkspace&) = delete;
  OdbcWorkspace& operator=(const OdbcWorkspace&) = delete;

  const std::string& name() const noexcept { return name_; }
  const std::string& user() const noexcept { return user_; }
  void* environment() const noexcept { return env_; }

  /// The driver behind a data source: its library's path when registered, else the driver
  /// name the data source gives; empty when there is no such data source.
  std::string driverOf(const std::string& dsn) const;

 private:
  std::string name_;
  std::string user_;
  std::string password_;  // the workspace's own; no data source sees it
  void* env_ = nullptr;
};

class OdbcConnection final : public DocumentDatabase {
 public:
  /// Connects in `workspace` with `connectionString`; `secrets` are scrubbed from every
  /// message. The login waits no longer than `deadline` leaves; later calls are held to the
  /// deadline given by `setDeadline`. Raises a DatabaseError when the driver refuses.
  OdbcConnection(std::shared_ptr<OdbcWorkspace> workspace, std::string name,
                 const std::string& connectionString, std::vector<std::string> secrets,
                 const FilingDeadline* deadline = nullptr);
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  /// Connects with `connectionString` in an environment of its own and disconnects at once:
  /// the reachability check before an opening. The login waits no longer than `deadline`
  /// leaves (and 15 s at most).
  static void checkReachable(const std::string& connectionString,
                             const std::vector<std::string>& secrets,
                             const FilingDeadline* deadline = nullptr);

  const std::string& name() const noexcept { return name_; }
  /// The database system's name as the driver gives it ("PostgreSQL", "SQLite").
  const std::string& dbmsName() const noexcept { return dbms_; }

  void setDeadline(const FilingDeadline* deadline) override { deadline_ = deadline; }
  std::unique_ptr<DocumentDatabase> reconnect(const FilingDeadline* deadline) const override;
  bool committedRowExists(std::string_view table, std::string_view idColumn, std::int64_t id) override;
  std::string quoteIdentifier(std::string_view name) const override;
  std::optional<std::vector<Value>> firstRow(const std::string& sql,
                                             const std::vector<Value>& parameters) override;
  void execute(const std::string& sql, const std::vector<Value>& parameters = {}) override;
  std::int64_t insertRow(std::string_view table, const std::vector<std::string>& columns,
                         const std::vector<Value>& values, std::string_view idColumn) override;
  void begin() override;
  void commit() override;
  void rollback() noexcept override;

 private:
  class Statement;
  Statement run(const std::string& sql, const std::vector<Value>& parameters);
  void endTransaction(bool commit);
  // Shuts down the connection's sockets, so that a call blocked on them returns.
  void abortIo() const noexcept;

  std::shared_ptr<OdbcWorkspace> workspace_;
  std::string name_;
  std::string connectionString_;  // for `reconnect`; never shown
  std::vector<std::string> secrets_;
  const FilingDeadline* deadline_ = nullptr;
  HeldSockets sockets_;  // the driver's sockets, through descriptors of the connection's own
  void* dbc_ = nullptr;
  char quote_ = '"';
  std::string dbms_;
};

}  // namespace autotallix
