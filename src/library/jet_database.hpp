// The embedded document database: the SQLite file "post_db.mdb" in the library's "DBpath".
//
// It keeps the name that the document-library applications give their database file. It is
// opened shared and writable, so the filings of several workstations wait for each other
// rather than fail: under a filing's deadline a file locked by another writer is waited for
// until the deadline (without a limit when the deadline has none), otherwise for
// `kBusyTimeout`. A file that is a Microsoft Jet or ACE database (its header
// says "Standard Jet DB" or "Standard ACE DB" at offset 4), or no database at all, is refused
// with a clear error when it is opened.
#pragma once

#include <chrono>
#include <filesystem>

#include "library/document_database.hpp"

struct sqlite3;

namespace autotallix {

class JetDatabase final : public DocumentDatabase {
 public:
  static constexpr std::chrono::milliseconds kBusyTimeout{30000};

  /// Opens an existing database file, waiting for a lock there under `deadline` (see
  /// setDeadline; it bounds the opening only);
  /// raises a RuntimeError when it is missing, not readable and writable, a Jet file, or not a
  /// SQLite database.
  explicit JetDatabase(const std::filesystem::path& file, const FilingDeadline* deadline = nullptr);
  /// Creates a new empty database file (for the library-creating tool).
  static JetDatabase create(const std::filesystem::path& file);
  ~JetDatabase() override;
  JetDatabase(JetDatabase&& other) noexcept;
  JetDatabase(const JetDatabase&) = delete;
  JetDatabase& operator=(const JetDatabase&) = delete;
  JetDatabase& operator=(JetDatabase&&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  void setDeadline(const FilingDeadline* deadline) override;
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
  struct Created {};
  JetDatabase(const std::filesystem::path& file, Created);
  void open(int flags);
  static int waitWhileLocked(void* deadline, int attempts);
  [[noreturn]] void fail(const std::string& action) const;

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  const FilingDeadline* deadline_ = nullptr;
};

}  // namespace autotallix
