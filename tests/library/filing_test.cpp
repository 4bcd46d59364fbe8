// Filing into each kind of document library: the embedded SQLite file, PostgreSQL through
// psqlODBC, and a SQLite file through the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <ctime>

#include "core/component_state.hpp"
#include "library/jet_database.hpp"
#include "library/odbc.hpp"
#include "library_fixture.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {
namespace {

// 5 March 2026, noon local time: the filing writes the date without time of day.
Clock::time_point fixedNoon() {
  // Fields not set here are zero. Years count from 1900 and months from 0, so 2 is March; -1
  // leaves it to mktime to find out whether summer time applies.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local));
}

// The order matters: letter returns its texts in this order, and the expected lists are written to
// match it.
const std::vector<std::string> kLetterColumns{
    "ID",     "sending date", "letter date", "classification", "subject", "writer",
    "reference", "File",      "care of",     "care of date",   "LibCode", "section"};

// Reads one record as texts, in the order of kLetterColumns. Without such a record the result is
// empty, so a comparison with it fails cleanly and no missing row is dereferenced.
std::vector<std::string> letter(DocumentDatabase& db, std::int64_t id) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kLetterColumns.size(); ++i) {
    sql += (i ? ", " : "") + db.quoteIdentifier(kLetterColumns[i]);
  }
  // Names are quoted by the database itself, since several contain spaces and the kinds need not
  // quote alike; the number is bound to the placeholder.
  sql += " FROM " + db.quoteIdentifier("in letters") + " WHERE " + db.quoteIdentifier("ID") + " = ?";
  const auto row = db.firstRow(sql, {id});
  std::vector<std::string> texts;
  if (row) {
    // Dates as their first ten characters, however the driver writes a date as text.
    for (std::size_t i = 0; i < row->size(); ++i) {
      const std::string text = textOf((*row)[i]);
      // Any column with date in its name is cut, so 2026-03-05 00:00:00 and 2026-03-05 compare
      // equal. The other columns are compared in full.
      texts.push_back(kLetterColumns[i].find("date") != std::string::npos ? text.substr(0, 10) : text);
    }
  }
  return texts;
}

// Runs every TEST_P once for each kind of library. The clock stands still so that dates can be
// compared, and messages are switched on so that the presenter records each failure; a test that
// expects success therefore checks that nothing was shown.
class Filing : public ::testing::TestWithParam<LibraryKind> {
 protected:
  Filing() {
    test.state.clock = fixedNoon;
    test.store().saveDefault("ShowMessages", "True");
  }
  bool odbc() const { return GetParam() != LibraryKind::Embedded; }
  std::string pdf(const std::string& name = "Scan 1.pdf") {
    const auto path = test.dir / name;
    // Keeps the content of the latest PDF written through this method, for comparison with the
    // copy in the library. A later call replaces it, also under the same name.
    bytes = writePdf(path);
    return path.string();
  }
  // Exactly one code-9 critical message, also in the run log; it is returned.
  std::string oneFailure() {
    EXPECT_EQ(test.presenter->shown.size(), 1u);
    // EXPECT_EQ does not end the method, so the empty list has to be caught here before its first
    // element is read.
    if (test.presenter->shown.empty()) return {};
    EXPECT_EQ(test.presenter->shown[0].style, 16);
    EXPECT_EQ(test.presenter->shown[0].caption, "Auto Tallix");
    const auto lines = test.logLines();
    EXPECT_EQ(lines.size(), 1u);
    // The log line starts with the message code and a tab; the guard keeps an empty log a plain
    // failure instead of a crash.
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].substr(0, 2), "9\t");
    }
    return test.presenter->shown[0].message;
  }
  // Meant for the ODBC kinds, whose login carries a password. Both places a driver's text can
  // reach are searched: the run log and the messages shown.
  void noPasswordAnywhere() {
    const std::string secret = fixturePassword();
    for (const auto& line : test.logLines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& shown : test.presenter->shown) {
      EXPECT_EQ(shown.message.find(secret), std::string::npos) << shown.message;
      EXPECT_EQ(shown.message.find("s3cr"), std::string::npos) << shown.message;
    }
  }

  TestState test;
  std::string bytes;
};

TEST_P(Filing, AddsOneRecordAndOneCopyNamedByItsNumber) {
  TestLibrary library(test, GetParam());
  const std::string file = pdf();
  library.file(file);
  ASSERT_TRUE(test.presenter->shown.empty()) << test.presenter->shown[0].message;
  EXPECT_EQ(recordCount(library.check()), 1);
  const auto record = lastRecord(library.check());
  ASSERT_TRUE(record);
  // The copy is named by the record's number, so the record has to be inserted before the file can
  // get its final name: record 1 gives 1RR.pdf.
  const std::string name = std::to_string(record->id) + "RR.pdf";
  EXPECT_EQ(filesIn(library.folder()), std::vector<std::string>{name});
  EXPECT_EQ(readFile(library.folder() / name), bytes);
  // Most values are the defaults for a user without settings of their own: the subject is the file
  // name, and the dates come from the fixed clock. The default for File differs in its capital
  // letter between the embedded and the ODBC libraries.
  EXPECT_EQ(letter(library.check(), record->id),
            (std::vector<std::string>{std::to_string(record->id), "2026-03-05", "2026-03-05",
                                      "Auto Tallix", "Scan 1.pdf", "Auto Tallix", "Auto Tallix",
                                      odbc() ? "general" : "General", "Filed", "2026-03-05",
                                      "lib1", "1"}));

  // A second filing gets a new number and a second file.
  library.file(pdf("second"));
  const auto second = lastRecord(library.check());
  // Only greater, not greater by one: a database may leave gaps in its numbers.
  EXPECT_GT(second->id, record->id);
  // The second source has no extension, and its copy gets xxx in that place.
  EXPECT_EQ(filesIn(library.folder()),
            (std::vector<std::string>{name, std::to_string(second->id) + "RR.xxx"}));
  if (odbc()) noPasswordAnywhere();
}

// Null and the empty text count alike as not given. Each field of the user's row is set to Null,
// to empty and to a real value, and the record shows whether the default or the value was taken.
TEST_P(Filing, NullAndEmptyValuesTakeTheirDefaults) {
  struct Case {
    const char* what;
    Value documentsPath, spare1, spare2, section;
    std::string libraryCode, file, writer, expectedSection;
  };
  const std::string general = odbc() ? "general" : "General";
  // The given values are distinct so that a mix-up of columns would show: spare1 ends in File,
  // spare2 in writer and section in section, so Invoices, Anna and 4 must each appear in their own
  // place.
  const std::vector<Case> cases{
      {"all Null", std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, "lib1", general, "Auto Tallix", "1"},
      {"all empty", std::string(), std::string(), std::string(), std::string(), "lib1", general, "Auto Tallix", "1"},
      {"all given", std::string("lib7"), std::string("Invoices"), std::string("Anna"), std::string("4"), "lib7", "Invoices", "Anna", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a state and a library of its own, so no record or setting of the previous case
    // can satisfy the checks.
    TestState local;
    local.state.clock = fixedNoon;
    LibraryUser user;
    user.documentsPath = c.documentsPath;
    user.spare1 = c.spare1;
    user.spare2 = c.spare2;
    user.section = c.section;
    user.libraryCode = c.libraryCode;
    TestLibrary library(local, GetParam(), user);
    const auto file = local.dir / "doc.pdf";
    writePdf(file);
    library.file(file.string());
    ASSERT_TRUE(local.presenter->shown.empty());
    const auto record = lastRecord(library.check());
    ASSERT_TRUE(record);
    const auto q = [&](const char* name) { return library.check().quoteIdentifier(name); };
    // No condition is needed, as the new library holds just the one record.
    const auto row = library.check().firstRow(
        "SELECT " + q("File") + ", " + q("writer") + ", " + q("LibCode") + ", " + q("section") +
            " FROM " + q("in letters"), {});
    ASSERT_TRUE(row);
    EXPECT_EQ(textOf((*row)[0]), c.file);
    EXPECT_EQ(textOf((*row)[1]), c.writer);
    EXPECT_EQ(textOf((*row)[2]), c.libraryCode);
    EXPECT_EQ(textOf((*row)[3]), c.expectedSection);
    EXPECT_EQ(filesIn(library.folder()), std::vector<std::string>{std::to_string(record->id) + "RR.pdf"});
  }
}

// Whatever goes wrong, the outcome must be the same: one critical message, one line in the log, no
// record and no file. The cases differ in the step at which the filing stops and in the words that
// must tell the user why.
TEST_P(Filing, EveryErrorGivesOneMessageAndAddsNothing) {
  // Each case spoils one thing after a good library is built.
  using Arrange = std::function<void(TestState&, TestLibrary&, std::string& file)>;
  // Lets the cases write statements that suit every kind of library: a name marked with @ is
  // replaced by the name as this database quotes it. The search starts over after each replacement
  // until no marker is left, and no listed name begins with another, so their order does not
  // matter.
  const auto sql = [](TestLibrary& library, const std::string& statement) {
    DocumentDatabase& db = library.check();
    std::string text = statement;
    for (const char* name : {"tbOptionsMaster", "DocLib", "DocumentPath", "employees"}) {
      const std::string marker = std::string("@") + name;
      for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
        text.replace(at, marker.size(), db.quoteIdentifier(name));
      }
    }
    db.execute(text);
  };
  struct Case {
    const char* what;
    Arrange arrange;
    const char* expected;  // part of the message
  };
  const std::vector<Case> cases{
      {"no tbOptionsMaster row",
       [](TestState& t, TestLibrary& l, std::string&) {
         t.store().save(l.application(), "Defaults", "EMPLOYEEID", "someone else");
       },
       "tbOptionsMaster"},
      {"EMPLOYEEID absent: the empty ID finds no row",
       [](TestState& t, TestLibrary& l, std::string&) {
         t.store().save(l.application(), "Defaults", "EMPLOYEEID", "");
       },
       "tbOptionsMaster"},
      {"no DocLib row", [&](TestState&, TestLibrary& l, std::string&) { sql(l, "DELETE FROM @DocLib"); },
       "DocLib"},
      {"Null DocumentPath",
       [&](TestState&, TestLibrary& l, std::string&) { sql(l, "UPDATE @DocLib SET @DocumentPath = NULL"); },
       "no folder"},
      {"empty DocumentPath: not the root of the file system",
       [&](TestState&, TestLibrary& l, std::string&) { sql(l, "UPDATE @DocLib SET @DocumentPath = ''"); },
       "is empty"},
      {"no employees row",
       [&](TestState&, TestLibrary& l, std::string&) { sql(l, "DELETE FROM @employees"); }, "employees"},
      {"missing PDF", [](TestState&, TestLibrary&, std::string& file) { file += ".gone"; }, "Cannot find"},
      {"empty path", [](TestState&, TestLibrary&, std::string& file) { file.clear(); }, "Cannot find"},
      {"a folder, not a file",
       [](TestState&, TestLibrary& l, std::string& file) { file = l.folder().string(); }, "not a file"},
      {"the copy fails: the library folder is missing",
       [](TestState&, TestLibrary& l, std::string&) { std::filesystem::remove_all(l.folder()); },
       "Unable to create a file beside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestState local;
    local.store().saveDefault("ShowMessages", "True");
    TestLibrary library(local, GetParam());
    std::string file = (local.dir / "doc.pdf").string();
    writePdf(file);
    // Runs after the library and the PDF are in place, so exactly one thing is wrong. It may also
    // change the path that is filed, which is why file is not constant.
    c.arrange(local, library, file);
    library.file(file);
    ASSERT_EQ(local.presenter->shown.size(), 1u);
    EXPECT_EQ(local.presenter->shown[0].style, 16);
    EXPECT_EQ(local.presenter->shown[0].caption, "Auto Tallix");
    EXPECT_NE(local.presenter->shown[0].message.find(c.expected), std::string::npos)
        << local.presenter->shown[0].message;
    const auto lines = local.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "9\t");
    // The record is inserted before the copy is made, so when the copy fails this also shows that
    // the insert was rolled back.
    EXPECT_EQ(recordCount(library.check()), 0);
    EXPECT_TRUE(filesIn(library.folder()).empty());
  }
}

// The first filing leaves a good connection behind. If the second one went on with it after its
// own opening failed, the document would land in a library that the settings no longer name.
TEST_P(Filing, AFailedOpeningAfterAGoodOneFilesNothing) {
  TestLibrary library(test, GetParam());
  library.file(pdf());
  ASSERT_TRUE(test.presenter->shown.empty());
  // The library moves away: the next opening fails, and the filing must not use the old one.
  SettingsStore& store = test.store();
  // Each kind is made unreachable in its own way. For the SQLite driver DbaseName is a file path,
  // and its folder must be missing too, since SQLite can create a missing file but not a missing
  // folder.
  if (GetParam() == LibraryKind::Embedded) {
    store.save("Tallix", "Locations", "DBpath", (test.dir / "nowhere").string());
  } else if (GetParam() == LibraryKind::Postgres) {
    store.save("Tallix", "Locations", "DbaseName", "no_such_database");
  } else {
    store.save("Tallix", "Locations", "DbaseName", (test.dir / "nowhere" / "x.db").string());
  }
  library.file(pdf());
  const std::string message = oneFailure();
  EXPECT_NE(message.find("not open"), std::string::npos) << message;
  // Neither handle may survive the failed opening, whichever kind was in use before.
  EXPECT_FALSE(test.state.g_dbJet);
  EXPECT_FALSE(test.state.g_conOdbc);
  // The library's own checking connection still reads the first database, where only the first
  // filing may have left a record and a copy.
  EXPECT_EQ(recordCount(library.check()), 1);
  EXPECT_EQ(filesIn(library.folder()).size(), 1u);
  if (odbc()) noPasswordAnywhere();
}

// Two users share the tables, each with a different spare1, so the File column tells whose row the
// look-up found. The first ID has quotes and an OR in it and must still match as a plain value.
TEST_P(Filing, AUserIdWithQuotesFindsItsOwnRowOnly) {
  LibraryUser other;
  other.userId = "other";
  other.spare1 = std::string("theirs");
  other.libraryCode = "lib2";
  other.documentsPath = std::string("lib2");
  other.libraryFolder = (test.dir / "theirs").string();
  LibraryUser mine;
  mine.userId = "o'Brien' OR 'a'='a";
  mine.spare1 = std::string("mine");
  TestLibrary library(test, GetParam(), other);
  mine.libraryFolder = library.folder().string();
  library.addUser(mine);
  test.store().save("Tallix", "Defaults", "EMPLOYEEID", mine.userId);
  library.file(pdf());
  ASSERT_TRUE(test.presenter->shown.empty()) << test.presenter->shown[0].message;
  const auto row = library.check().firstRow(
      "SELECT " + library.check().quoteIdentifier("File") + " FROM " +
          library.check().quoteIdentifier("in letters"), {});
  EXPECT_EQ(textOf((*row)[0]), "mine");

  // An ID that only an unquoted look-up would match finds nothing.
  test.store().save("Tallix", "Defaults", "EMPLOYEEID", "x' OR '1'='1");
  // Pasted between quotes, this ID would read 'x' OR '1'='1', which is true for every row. As a
  // bound value it equals no user's ID, so the look-up finds nothing.
  library.file(pdf());
  // oneFailure expects a single message in all, so it also confirms that the first filing showed
  // none.
  EXPECT_NE(oneFailure().find("tbOptionsMaster"), std::string::npos);
  // The one record is that of the first filing.
  EXPECT_EQ(recordCount(library.check()), 1);
}

// The text takes three ways through the database: the user ID as a value to look up, the file name
// as a value to insert, and the writer read from one table and written to another. The long dash
// in the file name does not exist in Latin-1, so a conversion through that character set would be
// noticed.
TEST_P(Filing, TextOutsideAsciiArrivesUnchanged) {
  LibraryUser user;
  user.userId = "Jürgen";
  user.spare2 = std::string("Zoë Ødegård");
  TestLibrary library(test, GetParam(), user);
  library.file(pdf("Brief für Jürgen – März.pdf"));
  ASSERT_TRUE(test.presenter->shown.empty()) << test.presenter->shown[0].message;
  auto& db = library.check();
  const auto row = db.firstRow("SELECT " + db.quoteIdentifier("subject") + ", " +
                                   db.quoteIdentifier("writer") + " FROM " +
                                   db.quoteIdentifier("in letters"), {});
  ASSERT_TRUE(row);
  EXPECT_EQ(textOf((*row)[0]), "Brief für Jürgen – März.pdf");
  EXPECT_EQ(textOf((*row)[1]), "Zoë Ødegård");
}

TEST_P(Filing, TheDestinationsFileOfTheSameNameIsReplaced) {
  TestLibrary library(test, GetParam());
  // The next number: one filing, then its row goes, and its number comes again only where the
  // database reuses numbers; so predict from a probe filing instead.
  library.file(pdf());
  const auto first = lastRecord(library.check());
  ASSERT_TRUE(first);
  // The probe's number plus one: after 1RR.pdf the next copy should be 2RR.pdf, and that name is
  // taken in advance by a file with other content.
  const auto next = std::to_string(first->id + 1) + "RR.pdf";
  writePdf(library.folder() / next, "stale");
  // pdf() writes the source again and sets bytes, so the comparison below is with this document
  // and not with the stale one.
  library.file(pdf());
  ASSERT_TRUE(test.presenter->shown.empty());
  EXPECT_EQ(readFile(library.folder() / next), bytes);
  // Replacing the file must not leave a hidden file beside the copies.
  for (const auto& name : filesIn(library.folder())) EXPECT_NE(name.front(), '.') << name;
}

// The commit comes after the copy is in place; when the commit fails, the copy goes too.
// PostgreSQL can be made to refuse a commit for real: a deferred trigger raises at COMMIT.
TEST(FilingPostgres, ACommitThatFailsLeavesNoRecordAndNoCopy) {
  TestState test;
  test.store().saveDefault("ShowMessages", "True");
  TestLibrary library(test, LibraryKind::Postgres);
  auto& db = library.check();
  // The function body is itself a quoted text, so the quotes inside it are doubled.
  db.execute(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "'BEGIN RAISE EXCEPTION ''refused at commit''; END'");
  // Being initially deferred, the trigger does not fire at the insert. The insert and the copy
  // succeed, and the exception comes only when the transaction is committed, which is the last
  // moment at which a filing can still fail.
  db.execute("CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON " + db.quoteIdentifier("in letters") +
             " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse()");
  const auto pdf = test.dir / "doc.pdf";
  writePdf(pdf);
  library.file(pdf.string());
  ASSERT_EQ(test.presenter->shown.size(), 1u);
  // The server's own words must reach the user, which also proves that the commit failed and not
  // an earlier step.
  EXPECT_NE(test.presenter->shown[0].message.find("refused at commit"), std::string::npos)
      << test.presenter->shown[0].message;
  EXPECT_EQ(recordCount(db), 0);
  EXPECT_TRUE(filesIn(library.folder()).empty());

  // The connection is usable again afterwards: autocommit is back on.
  db.execute("DROP TRIGGER refuse ON " + db.quoteIdentifier("in letters"));
  // The first failure is removed from the list, so that an empty list afterwards speaks for the
  // second filing alone.
  test.presenter->shown.clear();
  library.file(pdf.string());
  EXPECT_TRUE(test.presenter->shown.empty());
  EXPECT_EQ(recordCount(db), 1);
}

// The last argument names each run after its kind instead of by a bare index. GoogleTest requires
// these names to be unique and made of letters, digits and underscores, so a new kind needs such a
// name from kindName.
INSTANTIATE_TEST_SUITE_P(Kinds, Filing,
                         ::testing::Values(LibraryKind::Embedded, LibraryKind::Postgres,
                                           LibraryKind::SqliteOdbc),
                         [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace autotallix::test
