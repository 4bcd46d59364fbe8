#include "library/filing.hpp"

#include <chrono>
#include <ctime>
#include <memory>

#include "core/component_state.hpp"
#include "core/crash_point.hpp"
#include "core/text_forms.hpp"
#include "library/database_opening.hpp"
#include "library/document_database.hpp"
#include "library/filing_deadline.hpp"
#include "library/jet_database.hpp"
#include "library/library_copy.hpp"
#include "library/library_entries.hpp"
#include "library/odbc.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// What sets the two filings apart.
struct FilingVariant {
  DocumentDatabase* (*database)(ComponentState&);
  std::string_view defaultFile;  // "File" when tbOptionsMaster.spare1 is Null or empty
};

constexpr FilingVariant kJetFiling{
    [](ComponentState& state) -> DocumentDatabase* { return state.g_dbJet.get(); }, "General"};
constexpr FilingVariant kOdbcFiling{
    [](ComponentState& state) -> DocumentDatabase* { return state.g_conOdbc.get(); }, "general"};

constexpr std::string_view kAutoTallix = "Auto Tallix";
constexpr std::string_view kDefaultLibrary = "lib1";
constexpr std::string_view kLettersTable = "in letters";

Value orDefault(const Value& value, Value fallback) {
  return isNullOrEmpty(value) ? std::move(fallback) : value;
}

Date today(ComponentState& state) {
  const std::time_t now = Clock::to_time_t(state.clock());
  std::tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Section numbers held as text go in as numbers, so an integer column takes them.
Value sectionValue(const Value& read) {
  if (isNullOrEmpty(read)) return std::int64_t{1};
  if (const auto* text = std::get_if<std::string>(&read)) {
    try {
      std::size_t used = 0;
      const long long number = std::stoll(*text, &used);
      if (used == text->size()) return static_cast<std::int64_t>(number);
    } catch (const std::exception&) {
    }
  }
  return read;
}

// How a look-up compares its key: user IDs without regard to case, as the library
// applications' own databases compare text (O'BRIEN is o'brien); library codes exactly.
enum class KeyMatch { Exact, AnyCase };

std::vector<Value> lookUp(DocumentDatabase& database, const std::vector<std::string>& columns,
                          std::string_view table, std::string_view keyColumn,
                          const std::string& key, KeyMatch match = KeyMatch::Exact) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += database.quoteIdentifier(columns[i]);
  }
  const std::string column = database.quoteIdentifier(keyColumn);
  sql += " FROM " + database.quoteIdentifier(table) + " WHERE " +
         (match == KeyMatch::AnyCase ? "LOWER(" + column + ") = LOWER(?)" : column + " = ?");
  auto row = database.firstRow(sql, {key});
  if (!row) {
    throw DatabaseError("No row in \"" + std::string(table) + "\" where \"" +
                        std::string(keyColumn) + "\" is \"" + key + "\"");
  }
  return std::move(*row);
}

// The deadline of one filing on the state's database object, which outlives the filing.
struct DeadlineOn {
  DocumentDatabase& database;
  DeadlineOn(DocumentDatabase& db, const FilingDeadline* deadline) : database(db) { database.setDeadline(deadline); }
  ~DeadlineOn() { database.setDeadline(nullptr); }
  DeadlineOn(const DeadlineOn&) = delete;
  DeadlineOn& operator=(const DeadlineOn&) = delete;
};

// A commit whose answer is lost (a connection dropped, a server silent past the deadline) may
// have been made or not. A connection of its own, once the writing transaction has ended,
// finds out; it gets a few seconds beyond the filing's deadline for that.
constexpr std::chrono::seconds kOutcomeLookUpTime{5};

enum class CommitOutcome { Committed, NotCommitted, Unknown };

// The host cancelled the job before the record was committed.
struct FilingCancelled : std::exception {
  const char* what() const noexcept override { return "The filing was cancelled"; }
};

CommitOutcome lookUpCommit(const DocumentDatabase& database, std::int64_t number) {
  try {
    const FilingDeadline lookUpDeadline(kOutcomeLookUpTime);
    const std::unique_ptr<DocumentDatabase> fresh = database.reconnect(&lookUpDeadline);
    return fresh->committedRowExists(kLettersTable, "ID", number) ? CommitOutcome::Committed
                                                                 : CommitOutcome::NotCommitted;
  } catch (const std::exception&) {
    return CommitOutcome::Unknown;
  }
}

// One filing. The order keeps a record with its file whatever happens: the copy is written
// under a temporary name, the record is inserted in a transaction, the copy is put in place
// under the record's number (synced), and only then the record is committed. A crash before the commit leaves at most a copy without a record;
// its number is then either never given again (PostgreSQL) or given to the next filing, whose
// copy replaces it (SQLite): no record ever points at another document's copy.
void fileDocument(ComponentState& state, const FilingVariant& variant, const std::string& file,
                  const std::string& whyNotOpen, const FilingDeadline* deadline) {
  const SourceFile source(file);
  const LibraryEntries entries(state.store(), state.g_strApplication);
  const std::string userId = entries.employeeId();

  DocumentDatabase* database = variant.database(state);
  if (database == nullptr) {
    throw DatabaseError("The document database of " + state.g_strApplication + " is not open" +
                        (whyNotOpen.empty() ? std::string() : ": " + whyNotOpen));
  }
  const DeadlineOn held(*database, deadline);

  const auto options = lookUp(*database, {"DocumentsPath", "spare1", "spare2"},
                              "tbOptionsMaster", "UserID", userId, KeyMatch::AnyCase);
  const std::string libraryCode = textOf(orDefault(options[0], std::string(kDefaultLibrary)));
  const Value fileValue = orDefault(options[1], std::string(variant.defaultFile));
  const Value writer = orDefault(options[2], std::string(kAutoTallix));

  const auto library = lookUp(*database, {"DocumentPath"}, "DocLib", "LibCode", libraryCode);
  // An empty folder would put the copy at the root of the file system.
  if (isNullOrEmpty(library[0])) {
    throw DatabaseError("The library \"" + libraryCode + "\" has no folder (\"DocLib\".\"DocumentPath\" is " +
                        (std::holds_alternative<std::monostate>(library[0]) ? "Null" : "empty") + ")");
  }
  const std::string folder = textOf(library[0]);

  const auto employee = lookUp(*database, {"section"}, "employees", "ID", userId, KeyMatch::AnyCase);
  const Value section = sectionValue(employee[0]);

  // The copy is written and synced before the transaction takes the database's write lock.
  LibraryCopy copy(source, folder);
  const Date date = today(state);
  Transaction transaction(*database);
  const std::int64_t number = database->insertRow(
      kLettersTable,
      {"sending date", "letter date", "classification", "subject", "writer", "reference", "File",
       "care of", "care of date", "LibCode", "section"},
      {date, date, std::string(kAutoTallix), source.name(), writer, std::string(kAutoTallix),
       fileValue, std::string("Filed"), date, libraryCode, section},
      "ID");
  crashPoint("filing.inserted");

  const std::string extension = source.extension();
  const std::string copyName = std::to_string(number) + "RR." + (extension.empty() ? "xxx" : extension);
  copy.publish(copyName);
  crashPoint("filing.copied");
  // A host's cancel up to the commit files nothing: the copy goes with the record.
  if (state.cancelRequested) throw FilingCancelled();
  try {
    transaction.commit();
  } catch (const DatabaseError& error) {
    // Whatever the server made of the commit, this connection's transaction is over before the
    // look-up waits for the writers of the table.
    transaction.rollback();
    switch (lookUpCommit(*database, number)) {
      case CommitOutcome::Committed: copy.keep(); return;  // the record is there: filed
      case CommitOutcome::NotCommitted: throw;              // the copy goes with the record
      case CommitOutcome::Unknown:
        copy.keep();
        throw DatabaseError(error.description() + "; whether record " + std::to_string(number) +
                                " was saved cannot be told, so its copy \"" + copyName + "\" is kept",
                            error.sqlState());
    }
  }
  crashPoint("filing.committed");
  copy.keep();
}

// "FilingTimeout": the seconds a whole filing may take; 0 waits for ever.
FilingDeadline::Clock::duration filingLimit(ComponentState& state) {
  return std::chrono::seconds(toInt32(state.store().getDefault("FilingTimeout", 30L), "FilingTimeout"));
}

bool runFiling(ComponentState& state, const FilingVariant& variant, const std::string& file,
               const std::string& whyNotOpen, const FilingDeadline* deadline) {
  try {
    fileDocument(state, variant, file, whyNotOpen, deadline);
    return true;
  } catch (const FilingCancelled&) {
    return false;  // the job's outcome says it was cancelled
  } catch (const std::exception& error) {
    std::string message = error.what();
    if (deadline && deadline->passed()) {
      message = "The document database did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline->limit()).count()) +
                " s (\"FilingTimeout\"): " + message;
    }
    fnShowMessage(state, 9, message, style::Critical, kMessageTitle);
    return false;
  }
}

}  // namespace

bool fnFileDocumentJet(ComponentState& state, const std::string& file,
                       const std::string& whyNotOpen, const FilingDeadline* deadline) {
  return runFiling(state, kJetFiling, file, whyNotOpen, deadline);
}

bool fnFileDocumentOdbc(ComponentState& state, const std::string& file,
                        const std::string& whyNotOpen, const FilingDeadline* deadline) {
  return runFiling(state, kOdbcFiling, file, whyNotOpen, deadline);
}

bool fnAddToApplication(ComponentState& state, const std::string& file) {
  std::unique_ptr<FilingDeadline> deadline;
  try {
    deadline = std::make_unique<FilingDeadline>(
        std::chrono::duration_cast<std::chrono::milliseconds>(filingLimit(state)));
  } catch (const std::exception& error) {
    fnShowMessage(state, 9, error.what(), style::Critical, kMessageTitle);
    return false;
  }
  std::string whyNotOpen;
  // The result is not tested: a failed opening leaves the object empty, and the filing's
  // report of that is the only one.
  fnOpenDatabase(state, &whyNotOpen, deadline.get());
  if (state.g_intSqlVer == 0) return fnFileDocumentJet(state, file, whyNotOpen, deadline.get());
  return fnFileDocumentOdbc(state, file, whyNotOpen, deadline.get());
}

}  // namespace autotallix
