#include "library/filing.hpp"

#include <ctime>
#include <memory>

#include "core/component_state.hpp"
#include "library/database_opening.hpp"
#include "library/document_database.hpp"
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

std::vector<Value> lookUp(DocumentDatabase& database, const std::vector<std::string>& columns,
                          std::string_view table, std::string_view keyColumn,
                          const std::string& key) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += database.quoteIdentifier(columns[i]);
  }
  sql += " FROM " + database.quoteIdentifier(table) + " WHERE " +
         database.quoteIdentifier(keyColumn) + " = ?";
  auto row = database.firstRow(sql, {key});
  if (!row) {
    throw DatabaseError("No row in \"" + std::string(table) + "\" where \"" +
                        std::string(keyColumn) + "\" is \"" + key + "\"");
  }
  return std::move(*row);
}

void fileDocument(ComponentState& state, const FilingVariant& variant, const std::string& file,
                  const std::string& whyNotOpen) {
  const SourceFile source(file);
  const LibraryEntries entries(state.store(), state.g_strApplication);
  const std::string userId = entries.employeeId();

  DocumentDatabase* database = variant.database(state);
  if (database == nullptr) {
    throw DatabaseError("The document database of " + state.g_strApplication + " is not open" +
                        (whyNotOpen.empty() ? std::string() : ": " + whyNotOpen));
  }

  const auto options = lookUp(*database, {"DocumentsPath", "spare1", "spare2"},
                              "tbOptionsMaster", "UserID", userId);
  const std::string libraryCode = textOf(orDefault(options[0], std::string(kDefaultLibrary)));
  const Value fileValue = orDefault(options[1], std::string(variant.defaultFile));
  const Value writer = orDefault(options[2], std::string(kAutoTallix));

  const auto library = lookUp(*database, {"DocumentPath"}, "DocLib", "LibCode", libraryCode);
  if (std::holds_alternative<std::monostate>(library[0])) {
    throw DatabaseError("The library \"" + libraryCode + "\" has no folder (\"DocLib\".\"DocumentPath\" is Null)");
  }
  const std::string folder = textOf(library[0]);

  const auto employee = lookUp(*database, {"section"}, "employees", "ID", userId);
  const Value section = sectionValue(employee[0]);

  const Date date = today(state);
  Transaction transaction(*database);
  const std::int64_t number = database->insertRow(
      kLettersTable,
      {"sending date", "letter date", "classification", "subject", "writer", "reference", "File",
       "care of", "care of date", "LibCode", "section"},
      {date, date, std::string(kAutoTallix), source.name(), writer, std::string(kAutoTallix),
       fileValue, std::string("Filed"), date, libraryCode, section},
      "ID");

  const std::string extension = source.extension();
  LibraryCopy copy(source, folder,
                   std::to_string(number) + "RR." + (extension.empty() ? "xxx" : extension));
  transaction.commit();
  copy.keep();
}

bool runFiling(ComponentState& state, const FilingVariant& variant, const std::string& file,
               const std::string& whyNotOpen) {
  try {
    fileDocument(state, variant, file, whyNotOpen);
    return true;
  } catch (const std::exception& error) {
    fnShowMessage(state, 9, error.what(), style::Critical, kMessageTitle);
    return false;
  }
}

}  // namespace

bool fnFileDocumentJet(ComponentState& state, const std::string& file,
                       const std::string& whyNotOpen) {
  return runFiling(state, kJetFiling, file, whyNotOpen);
}

bool fnFileDocumentOdbc(ComponentState& state, const std::string& file,
                        const std::string& whyNotOpen) {
  return runFiling(state, kOdbcFiling, file, whyNotOpen);
}

bool fnAddToApplication(ComponentState& state, const std::string& file) {
  std::string whyNotOpen;
  // The result is not tested: a failed opening leaves the object empty, and the filing's
  // report of that is the only one.
  fnOpenDatabase(state, &whyNotOpen);
  if (state.g_intSqlVer == 0) return fnFileDocumentJet(state, file, whyNotOpen);
  return fnFileDocumentOdbc(state, file, whyNotOpen);
}

}  // namespace autotallix
