// autotallix-library: the libraries it creates take a filing, and it tells the last record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/component_state.hpp"
#include "library/filing.hpp"
#include "library_fixture.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {
namespace {

// `create` is a function, not a string, because the paths it builds lie in the temporary folder of
// a TestState that exists only once its case runs.
struct ToolCase {
  const char* what;
  std::string application;
  std::function<std::string(TempDir&)> create;  // the tool's arguments after its command
};

// Runs the tool as a separate process to create each library, files a PDF in this process through
// the settings the tool wrote, then asks the tool for the last record.
TEST(LibraryTool, CreatesLibrariesThatTakeAFiling) {
  odbcFixtureDir();  // the ODBC files for the tool too
  ::setenv("ATX_TEST_PWD", fixturePassword().c_str(), 1);
  auto admin = connectOdbc("DSN=atx_pg_admin");
  const std::string pgDatabase = "tool_" + std::to_string(::getpid());
  admin->execute("CREATE DATABASE " + pgDatabase + " OWNER tallix");
  const std::vector<ToolCase> cases{
      {"embedded", "Tallix",
       [](TempDir& dir) { return "create-embedded Tallix '" + (dir / "lib").string() + "'"; }},
      {"PostgreSQL", "Murvane",
       [&](TempDir& dir) {
         // The tool gets the name of the variable that holds the password, so the password itself
         // stays off the command line.
         return "create-odbc Murvane atx_pg " + pgDatabase + " --folder '" +
                (dir / "files").string() + "' --uid tallix --pwd-env ATX_TEST_PWD --user clerk7";
       }},
      {"SQLite through ODBC", "Tallix",
       [](TempDir& dir) {
         return "create-odbc Tallix atx_sqlite '" + (dir / "lib.db").string() + "' --folder '" +
                (dir / "files").string() + "'";
       }},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each case gives it its own settings store and folder, so the two cases that
    // use "Tallix" do not meet.
    TestState test;
    const std::string env = "AUTOTALLIX_SETTINGS='" + test.store().path().string() + "' ";
    std::string output;
    ASSERT_EQ(run(env + LIBRARY_TOOL + " " + c.create(test.dir) + " 2>&1", &output), 0) << output;
    EXPECT_NE(test.store().get(c.application, "Defaults", "EmployeeId", "NA"), "NA");
    // A library without records makes "last" exit with 1; after the filing below the same command
    // must exit with 0.
    EXPECT_EQ(run(env + LIBRARY_TOOL + " last " + c.application + " 2>&1", &output), 1) << output;

    const auto pdf = test.dir / "Demo.pdf";
    writePdf(pdf);
    test.state.g_strApplication = c.application;
    test.state.g_intSqlVer = static_cast<std::int16_t>(
        std::stoi(test.store().get(c.application, "TitleBar", "sqlver", 9L)));
    fnAddToApplication(test.state, pdf.string());
    EXPECT_TRUE(test.presenter->shown.empty());
    test.state.g_conOdbc.reset();

    // Standard error is not merged here, so that only the tool's regular output is parsed.
    ASSERT_EQ(run(env + LIBRARY_TOOL + " last " + c.application, &output), 0) << output;
    // The first line is split at the tab into record number and path, as in "1", then a path
    // ending in "1RR.pdf". The filed copy has a new name but must match Demo.pdf byte for byte.
    const auto fields = split(output.substr(0, output.find('\n')), '\t');
    ASSERT_EQ(fields.size(), 2u) << output;
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(std::filesystem::path(fields[1]).filename(), "1RR.pdf");
    EXPECT_EQ(readFile(fields[1]), readFile(pdf));
  }
  admin->execute("DROP DATABASE " + pgDatabase + " WITH (FORCE)");
}

}  // namespace
}  // namespace autotallix::test
