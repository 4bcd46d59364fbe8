// A fresh document library of each kind for one test: the embedded SQLite file, PostgreSQL
// through psqlODBC, or a SQLite file through the SQLite ODBC driver. The ODBC kinds use the
// cluster and data sources that odbc-fixture.sh set up ($AUTOTALLIX_ODBC_FIXTURE).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "library/library_schema.hpp"
#include "library/odbc.hpp"
#include "support/test_support.hpp"

namespace autotallix::test {

enum class LibraryKind { Embedded, Postgres, SqliteOdbc };

std::string kindName(LibraryKind kind);

/// The folder odbc-fixture.sh works in, and the password of the role "tallix" there.
std::filesystem::path odbcFixtureDir();
std::string fixturePassword();

/// A connection of the test's own (no component state involved).
std::unique_ptr<OdbcConnection> connectOdbc(const std::string& connectionString,
                                            std::vector<std::string> secrets = {});

class TestLibrary {
 public:
  /// Builds the library with `user` (its folder set to `folder()` unless the user gives one)
  /// and writes `application`'s entries into the state's settings store: the user's ID, the
  /// kind's "sqlver" and where the database is, with SQL authentication as "tallix".
  TestLibrary(TestState& test, LibraryKind kind, LibraryUser user = {},
              std::string application = "Tallix");
  ~TestLibrary();
  TestLibrary(const TestLibrary&) = delete;
  TestLibrary& operator=(const TestLibrary&) = delete;

  LibraryKind kind() const noexcept { return kind_; }
  const std::string& application() const noexcept { return application_; }
  const std::filesystem::path& folder() const noexcept { return folder_; }
  /// The database's name: the PostgreSQL database or the SQLite file.
  const std::string& databaseName() const noexcept { return database_; }

  /// A connection of the test's own to the library, for checking what a filing did.
  DocumentDatabase& check();

  /// Sets the state's target to this library and runs the filing of the component.
  void file(const std::string& pdf);

  /// Another user and library in the same database.
  void addUser(const LibraryUser& user);

 private:
  TestState& test_;
  LibraryKind kind_;
  std::string application_;
  std::filesystem::path folder_;
  std::string database_;
  std::unique_ptr<DocumentDatabase> check_;
};

/// A small PDF file at `path`; returns its bytes.
std::string writePdf(const std::filesystem::path& path, const std::string& text = "page");

/// The names of the files in a folder, sorted.
std::vector<std::string> filesIn(const std::filesystem::path& folder);

}  // namespace autotallix::test
