// The keys the component reads: what "settings set" tells from a typo, and what the man page,
// the README and the bash completion must each name.
#include <gtest/gtest.h>

#include <string>

#include "settings/component_keys.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

TEST(ComponentKeys, KnownKeysAndTyposAreToldApart) {
  struct Case {
    const char* key;
    bool known;
    const char* likely;
  };
  // The second column ignores case, the third gives the spelling to suggest. "dpi" is known and
  // comes back as "DPI"; "Dip" has two letters swapped, so it is unknown but still leads to "DPI".
  // "Zorglub" resembles no key and, like the empty key, gets an empty suggestion.
  const Case cases[] = {
      {"DPI", true, "DPI"},          {"dpi", true, "DPI"},
      {"Dip", false, "DPI"},         {"ScanTimout", false, "ScanTimeout"},
      {"appath", false, "AppPath"},  {"Zorglub", false, ""},
      {"", false, ""},               {"OdbcWorkspacePassword", true, "OdbcWorkspacePassword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(isComponentKey(c.key), c.known);
    EXPECT_EQ(likelyComponentKey(c.key), c.likely);
  }
}

TEST(ComponentKeys, TheManPageTheReadmeAndTheCompletionNameEveryKey) {
  const std::string manPage = test::readFile(AUTOTALLIX_SOURCE_DIR "/app/autotallix.1");
  const std::size_t settingsStart = manPage.find(".SH SETTINGS");
  ASSERT_NE(settingsStart, std::string::npos);
  // The search for the next heading starts one character on, or it would find this heading again.
  // If SETTINGS is the last section, find gives npos and the huge length makes substr run to the
  // end of the page.
  const std::string manSettings = manPage.substr(settingsStart, manPage.find(".SH", settingsStart + 1) - settingsStart);
  const std::string readme = test::readFile(AUTOTALLIX_SOURCE_DIR "/README.md");
  const std::string completion = test::readFile(AUTOTALLIX_SOURCE_DIR "/app/autotallix.bash-completion");
  for (std::string_view key : componentKeys()) {
    SCOPED_TRACE(std::string(key));
    EXPECT_NE(manSettings.find(std::string(key)), std::string::npos);
    // The backticks demand the key as a whole code word; the other two searches also accept it
    // inside a longer word.
    EXPECT_NE(readme.find("`" + std::string(key) + "`"), std::string::npos);
    EXPECT_NE(completion.find(std::string(key)), std::string::npos);
  }
}

}  // namespace
}  // namespace autotallix
