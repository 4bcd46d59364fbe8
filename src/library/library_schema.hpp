// An empty document library: the four tables the filing uses, a user and a library.
//
// The document-library applications own their databases; this builds one with the same tables
// and columns for demonstrations, tests and benchmarks, in the embedded SQLite file or through
// ODBC in PostgreSQL or SQLite. `in letters` numbers its rows itself ("ID").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/private_api.hpp"
#include "library/document_database.hpp"

namespace autotallix {

enum class SqlDialect { Sqlite, PostgreSql };

/// The dialect of a connected database (the embedded file is SQLite); raises a DatabaseError
/// for a database system it cannot build tables in.
SqlDialect dialectOf(const DocumentDatabase& database);

/// Creates the tables `tbOptionsMaster`, `DocLib`, `employees` and `in letters`.
AUTOTALLIX_PRIVATE_API void createLibraryTables(DocumentDatabase& database);

/// One user of the library and the library the user files into. Null values stay Null.
struct LibraryUser {
  std::string userId;
  Value documentsPath = std::string("lib1");  // tbOptionsMaster.DocumentsPath: the library code
  Value spare1;                               // the "File" value
  Value spare2;                               // the writer
  Value section = std::string("1");           // employees.section
  std::string libraryCode = "lib1";           // DocLib.LibCode
  Value libraryFolder;                        // DocLib.DocumentPath
};

/// Adds the user's rows to `tbOptionsMaster` and `employees` and, when `libraryCode` is not
/// empty, the library's row to `DocLib`.
AUTOTALLIX_PRIVATE_API void addLibraryUser(DocumentDatabase& database, const LibraryUser& user);

/// The last record of `in letters` and where its copy lies (the file named by its number in
/// its library's folder; empty when no such file is there).
struct LastRecord {
  std::int64_t id = 0;
  std::string copyPath;
};
AUTOTALLIX_PRIVATE_API std::optional<LastRecord> lastRecord(DocumentDatabase& database);

/// The number of rows of `in letters`.
std::int64_t recordCount(DocumentDatabase& database);

}  // namespace autotallix
