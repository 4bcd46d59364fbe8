// The login of an ODBC library: values that would change the connection string, trusted
// connections, and the password kept out of every message and log line.
#include <gtest/gtest.h>

#include "core/component_state.hpp"
#include "library/connection_string.hpp"
#include "library/database_opening.hpp"
#include "library/odbc.hpp"
#include "library_fixture.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {
namespace {

std::string currentDatabase(ComponentState& state) {
  const auto row = state.g_conOdbc->firstRow("SELECT current_database()", {});
  return row ? textOf((*row)[0]) : std::string();
}

std::string currentUser(ComponentState& state) {
  const auto row = state.g_conOdbc->firstRow("SELECT current_user", {});
  return row ? textOf((*row)[0]) : std::string();
}

class OdbcLoginTest : public ::testing::Test {
 protected:
  OdbcLoginTest() { test.store().saveDefault("ShowMessages", "True"); }
  std::string pdf() {
    const auto path = test.dir / "doc.pdf";
    writePdf(path);
    return path.string();
  }
  void expectNoSecret(const std::string& secret) {
    for (const auto& line : test.logLines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& shown : test.presenter->shown) {
      EXPECT_EQ(shown.message.find(secret), std::string::npos) << shown.message;
    }
  }
  TestState test;
};

// Passwords that hold every character that could end or add a pair: each is given to a role
// of its own, and the filing must land in the library's database, not in "other".
TEST_F(OdbcLoginTest, PostgresPasswordsWithSeparatorsStayOneValue) {
  const std::vector<std::string> passwords{"s3cr;DATABASE=other", "p}w;DATABASE=other",
                                           "{x}};UID=postgres", " blank at both ends "};
  TestLibrary library(test, LibraryKind::Postgres);
  auto admin = connectOdbc("DSN=atx_pg_admin;DATABASE=" + library.databaseName());
  int n = 0;
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    const std::string role = library.databaseName() + "_r" + std::to_string(n++);
    std::string literal;
    for (char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
    admin->execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + literal + "'");
    admin->execute("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role);
    admin->execute("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role);
    test.store().save("Tallix", "Titlebar", "UID", role);
    test.store().save("Tallix", "Titlebar", "PWD", password);
    test.presenter->shown.clear();
    library.file(pdf());
    ASSERT_TRUE(test.presenter->shown.empty()) << test.presenter->shown[0].message;
    EXPECT_EQ(currentDatabase(test.state), library.databaseName());
    EXPECT_EQ(currentUser(test.state), role);
    test.state.g_conOdbc.reset();
    admin->execute("REASSIGN OWNED BY " + role + " TO tallix");
    admin->execute("DROP OWNED BY " + role);
    admin->execute("DROP ROLE " + role);
  }
  EXPECT_EQ(recordCount(library.check()), static_cast<std::int64_t>(passwords.size()));
}

TEST_F(OdbcLoginTest, AWrongPasswordFailsWithoutShowingIt) {
  TestLibrary library(test, LibraryKind::Postgres);
  const std::string wrong = "Wr0ng;DATABASE=other";
  test.store().save("Tallix", "Titlebar", "PWD", wrong);
  library.file(pdf());
  ASSERT_EQ(test.presenter->shown.size(), 1u);
  EXPECT_NE(test.presenter->shown[0].message.find("not open"), std::string::npos);
  EXPECT_FALSE(test.state.g_conOdbc);
  expectNoSecret("Wr0ng");
  EXPECT_EQ(recordCount(library.check()), 0);
}

// A wrong password that is also the host, the user name or a single letter: the driver's
// refusal names the host and the user, so masking the password's text would show it in the
// gaps. The message says what failed and leaves the driver's words out.
TEST_F(OdbcLoginTest, APasswordThatIsAlsoTheHostTheUserOrALetterIsNotShownThroughItsMask) {
  for (const std::string password : {"127.0.0.1", "tallix", "a", "e"}) {
    SCOPED_TRACE(password);
    TestState local;
    local.store().saveDefault("ShowMessages", "True");
    TestLibrary library(local, LibraryKind::Postgres);
    local.store().save("Tallix", "Titlebar", "PWD", password);
    const auto file = local.dir / "doc.pdf";
    writePdf(file);
    library.file(file.string());
    ASSERT_EQ(local.presenter->shown.size(), 1u);
    const auto lines = local.logLines();
    ASSERT_EQ(lines.size(), 1u);
    for (const std::string& message : {local.presenter->shown[0].message, lines[0]}) {
      EXPECT_EQ(message.find('*'), std::string::npos) << message;
      EXPECT_NE(message.find("Cannot connect to the ODBC data source"), std::string::npos) << message;
      EXPECT_NE(message.find("left out"), std::string::npos) << message;
      if (password.size() > 1) {
        EXPECT_EQ(message.find(password), std::string::npos) << message;
      }
    }
    EXPECT_EQ(recordCount(library.check()), 0);
  }
}

// Values that the driver would take literally or cut are refused before anything connects.
TEST_F(OdbcLoginTest, ValuesADriverCannotTakeAreRefused) {
  struct Case {
    LibraryKind kind;
    const char* section;
    const char* key;
    std::string value;
  };
  const std::vector<Case> cases{
      {LibraryKind::Postgres, "Titlebar", "UID", "tallix;DATABASE=other"},
      {LibraryKind::Postgres, "Locations", "DbaseName", "x;DATABASE=other"},
      {LibraryKind::Postgres, "Locations", "DSN", "atx_pg;DATABASE=other"},
      {LibraryKind::SqliteOdbc, "Titlebar", "PWD", "x;DATABASE=other.db"},
      {LibraryKind::SqliteOdbc, "Titlebar", "UID", "{u}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    TestState local;
    local.store().saveDefault("ShowMessages", "True");
    TestLibrary library(local, c.kind);
    local.store().save("Tallix", c.section, c.key, c.value);
    const auto file = local.dir / "doc.pdf";
    writePdf(file);
    library.file(file.string());
    ASSERT_EQ(local.presenter->shown.size(), 1u);
    const std::string& message = local.presenter->shown[0].message;
    EXPECT_NE(message.find("cannot take safely"), std::string::npos) << message;
    EXPECT_NE(message.find(c.key), std::string::npos) << message;
    EXPECT_EQ(message.find(c.value), std::string::npos) << message;
    EXPECT_EQ(recordCount(library.check()), 0);
  }
  // The SQLite driver never opened the file that the password named.
  EXPECT_FALSE(std::filesystem::exists("other.db"));
}

// "Trusted_Connection=Yes" goes to the driver as it is; psqlODBC ignores it, so the login is
// the data source's own (here "clerk", whom the server trusts on 127.0.0.1).
TEST_F(OdbcLoginTest, ATrustedConnectionUsesTheDataSourcesLogin) {
  TestLibrary library(test, LibraryKind::Postgres);
  auto admin = connectOdbc("DSN=atx_pg_admin;DATABASE=" + library.databaseName());
  admin->execute("GRANT ALL ON ALL TABLES IN SCHEMA public TO clerk");
  admin->execute("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO clerk");
  test.store().save("Tallix", "Locations", "DSN", "atx_pg_trusted");
  test.store().save("Tallix", "Titlebar", "SqlAuthentication", "0");
  library.file(pdf());
  ASSERT_TRUE(test.presenter->shown.empty()) << test.presenter->shown[0].message;
  EXPECT_EQ(currentUser(test.state), "clerk");
  EXPECT_EQ(currentDatabase(test.state), library.databaseName());
  EXPECT_EQ(recordCount(library.check()), 1);
}

TEST_F(OdbcLoginTest, TheOpeningKeepsItsObjectsAsTheKindsRulesSay) {
  TestLibrary library(test, LibraryKind::Postgres);
  test.store().saveDefault("OdbcWorkspaceUser", "scanner");
  test.state.g_strApplication = "Tallix";
  test.state.g_intSqlVer = 2;
  ASSERT_TRUE(fnOpenDatabase(test.state));
  ASSERT_TRUE(test.state.g_wsOdbc);
  EXPECT_EQ(test.state.g_wsOdbc->name(), "ODBCWorkspace");
  EXPECT_EQ(test.state.g_wsOdbc->user(), "scanner");
  const auto firstWorkspace = test.state.g_wsOdbc;
  const auto firstConnection = test.state.g_conOdbc;

  // A second opening replaces both.
  ASSERT_TRUE(fnOpenDatabase(test.state));
  EXPECT_NE(test.state.g_wsOdbc, firstWorkspace);
  EXPECT_NE(test.state.g_conOdbc, firstConnection);

  // A failing check leaves the workspace as it was and the connection empty.
  const auto kept = test.state.g_wsOdbc;
  test.store().save("Tallix", "Locations", "DSN", "no_such_dsn");
  std::string why;
  EXPECT_FALSE(fnOpenDatabase(test.state, &why));
  EXPECT_EQ(test.state.g_wsOdbc, kept);
  EXPECT_FALSE(test.state.g_conOdbc);
  EXPECT_NE(why.find("unknown"), std::string::npos) << why;

  // So does a check that the server refuses (a wrong password).
  test.store().save("Tallix", "Locations", "DSN", "atx_pg");
  test.store().save("Tallix", "Titlebar", "PWD", "wrong");
  EXPECT_FALSE(fnOpenDatabase(test.state, &why));
  EXPECT_EQ(test.state.g_wsOdbc, kept);
  EXPECT_FALSE(test.state.g_conOdbc);
  EXPECT_NE(why.find("password"), std::string::npos) << why;

  // The check passes but the data source's database does not exist: a new workspace stays.
  test.store().save("Tallix", "Titlebar", "PWD", fixturePassword());
  test.store().save("Tallix", "Locations", "DbaseName", "no_such_database");
  EXPECT_FALSE(fnOpenDatabase(test.state));
  EXPECT_NE(test.state.g_wsOdbc, kept);
  EXPECT_FALSE(test.state.g_conOdbc);

  // A "SqlAuthentication" that is not a number fails the opening, which never touched g_dbJet.
  test.store().save("Tallix", "Titlebar", "SqlAuthentication", "yes");
  EXPECT_FALSE(fnOpenDatabase(test.state));
  EXPECT_FALSE(test.state.g_dbJet);
}

}  // namespace
}  // namespace autotallix::test
