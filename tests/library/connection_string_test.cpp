// Connection strings built from the applications' entries, and scrubbing of driver messages.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "library/connection_string.hpp"
#include "library/odbc.hpp"

namespace autotallix {
namespace {

using Braces = DriverQuoting::Braces;

// One login gives two strings: dataSource carries DATABASE, check leaves it out. Both are compared
// whole, so the order of the keys is pinned, as is the closing semicolon that only the trusted
// check string has.
TEST(ConnectionStrings, AreBuiltAsTheLoginSays) {
  struct Case {
    const char* what;
    OdbcLogin login;
    Braces braces;
    std::string dataSource, check;
  };
  // Braces wrap a value and double each closing brace in it. The password a;DATABASE=x} becomes
  // {a;DATABASE=x}}}, so its semicolon stays inside PWD and cannot start a second DATABASE pair.
  // With PasswordOnly the other values stay bare; with All even a plain DSN would not lose its
  // trailing space.
  const std::vector<Case> cases{
      {"SQL authentication", {"Tallix", "lib", "letters", "clerk", "pw", true}, Braces::None,
       "DSN=lib;DATABASE=letters;UID=clerk;PWD=pw", "DSN=lib;UID=clerk;PWD=pw"},
      {"trusted", {"Tallix", "lib", "letters", "clerk", "pw", false}, Braces::None,
       "DSN=lib;DATABASE=letters;Trusted_Connection=Yes", "DSN=lib;Trusted_Connection=Yes;"},
      {"UID and PWD absent", {"Tallix", "lib", "letters", "", "", true}, Braces::None,
       "DSN=lib;DATABASE=letters;UID=;PWD=", "DSN=lib;UID=;PWD="},
      {"DBpath and DSN absent", {"Tallix", "", "", "", "", false}, Braces::None,
       "DSN=;DATABASE=;Trusted_Connection=Yes", "DSN=;Trusted_Connection=Yes;"},
      {"a password psqlODBC takes braced", {"Tallix", "lib", "db", "u", "a;DATABASE=x}", true},
       Braces::PasswordOnly, "DSN=lib;DATABASE=db;UID=u;PWD={a;DATABASE=x}}}",
       "DSN=lib;UID=u;PWD={a;DATABASE=x}}}"},
      {"every value braced where the driver takes it", {"Murvane", "a b ", "x=y", "{u}", " p", true},
       Braces::All, "DSN={a b };DATABASE={x=y};UID={{u}}};PWD={ p}", "DSN={a b };UID={{u}}};PWD={ p}"},
      {"a trusted login never carries UID or PWD", {"Tallix", "lib", "db", "u;x", "p;x", false},
       Braces::None, "DSN=lib;DATABASE=db;Trusted_Connection=Yes", "DSN=lib;Trusted_Connection=Yes;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto strings = buildConnectionStrings(c.login, {"driver", c.braces});
    EXPECT_EQ(strings.dataSource, c.dataSource);
    EXPECT_EQ(strings.check, c.check);
  }
}

// A value with a special character is refused when the driver's rule gives it no braces.
// PasswordOnly therefore does not help a user name such as u=x, and the DSN l}b is refused even
// for a trusted login, because a DSN is written in either kind of string.
TEST(ConnectionStrings, RefuseAValueTheDriverCannotTake) {
  struct Case {
    OdbcLogin login;
    Braces braces;
    // The section and the entry, quoted as the message must show them, so that the user can find
    // the setting to correct.
    const char* setting;
  };
  const std::vector<Case> cases{
      {{"Tallix", "lib", "db", "u", "p;DATABASE=other", true}, Braces::None, "\"Titlebar\"/\"PWD\""},
      {{"Tallix", "lib", "db", "u=x", "p", true}, Braces::PasswordOnly, "\"Titlebar\"/\"UID\""},
      {{"Tallix", "lib", "db;x", "u", "p", true}, Braces::PasswordOnly, "\"Locations\"/\"DbaseName\""},
      {{"Murvane", "l}b", "db", "u", "p", false}, Braces::PasswordOnly, "\"Locations\"/\"DSN\""},
      {{"Tallix", "lib", " db", "u", "p", true}, Braces::None, "\"Locations\"/\"DbaseName\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    try {
      buildConnectionStrings(c.login, {"the driver", c.braces});
      // Reached only when nothing was thrown; without it a value that slipped through would pass
      // the test silently.
      ADD_FAILURE() << "not refused";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), err::UnsafeValue);
      EXPECT_NE(error.description().find(c.setting), std::string::npos) << error.description();
      EXPECT_NE(error.description().find(c.login.application), std::string::npos);
      // The message names the setting and the application but must not repeat the value, which may
      // be the password. Only the first case has a value that this search could find.
      EXPECT_EQ(error.description().find("p;DATABASE"), std::string::npos);
    }
  }
}

// The rule is chosen from the path of the driver's library. Both psqlODBC builds, the w and the a
// one, must give the same rule, and a library nobody knows falls back to None, under which special
// values are refused instead of being sent in a form the driver may misread.
TEST(ConnectionStrings, DriversAreKnownByTheirLibraries) {
  EXPECT_EQ(DriverQuoting::forDriver("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so").braces,
            Braces::PasswordOnly);
  EXPECT_EQ(DriverQuoting::forDriver("/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so").braces,
            Braces::PasswordOnly);
  EXPECT_EQ(DriverQuoting::forDriver("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so").braces,
            Braces::None);
  EXPECT_EQ(DriverQuoting::forDriver("/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.so").braces,
            Braces::All);
  EXPECT_EQ(DriverQuoting::forDriver("/opt/other/libsomething.so").braces, Braces::None);
}

TEST(ConnectionStrings, QuotingFollowsOdbc) {
  // Empty text and inner spaces need no braces; only a space at either end does, besides the
  // separators, the braces and a tab.
  for (const char* plain : {"", "abc", "a b", "x.y/z"}) EXPECT_FALSE(needsQuoting(plain)) << plain;
  for (const char* special : {"a;b", "a=b", "{", "}", " a", "a ", "\t"}) {
    EXPECT_TRUE(needsQuoting(special)) << special;
  }
  // Closing braces are doubled and opening ones are not: a}b} turns into a}}b}}, and the outer
  // pair makes it {a}}b}}}.
  EXPECT_EQ(braceQuoted("a}b}"), "{a}}b}}}");
  EXPECT_EQ(braceQuoted("{x"), "{{x}");
}

// A driver's text that still holds the password after its PWD pairs are masked is left out
// whole: stars in its place would show where, and so what, the password is.
TEST(Scrubbing, MasksPasswordPairsAndLeavesOutTextsThatHoldTheSecret) {
  const std::string leftOut = "the driver's message is left out, as it holds the text of the password";
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  };
  // A braced value ends at the first closing brace that is not doubled, so {a;b}}c} is masked as
  // one value and X=1 survives. The key is matched in either letter case and kept as written. An
  // empty secret must be skipped, since every text contains it, while a one-letter secret such as
  // a already drops the whole message.
  const std::vector<Case> cases{
      {"login failed for s3cret", {"s3cret"}, leftOut},
      {"DSN=x;UID=u;PWD=abc;DATABASE=d", {}, "DSN=x;UID=u;PWD=***;DATABASE=d"},
      {"DSN=x;pwd={a;b}}c};X=1", {}, "DSN=x;pwd=***;X=1"},
      {"PWD=tail", {}, "PWD=***"},
      {"PWD=s3cret; role s3cret", {"s3cret"}, leftOut},
      {"PWD=s3cret;DSN=x", {"s3cret"}, "PWD=***;DSN=x"},  // gone with its pair
      {"nothing to hide", {""}, "nothing to hide"},
      {"Cannot connect to the ODBC data source", {"a"}, leftOut},
      {"could not connect to 127.0.0.1 port 5432", {"127.0.0.1"}, leftOut},
      {"could not connect", {"127.0.0.1"}, "could not connect"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubSecrets(c.text, c.secrets), c.expected) << c.text;
}

}  // namespace
}  // namespace autotallix
