// The command line as an operator meets it: every command's help, what a failed scan says and
// where its run log goes, and a settings store in a missing folder (the checks of "settings set" are
// in tests/job/job_checks_test.cpp, beside the dialog's and a job's).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::TempDir;

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class CliOperator : public ::testing::Test {
 protected:
  // Runs the CLI on a settings store of the test's own, without a scanner unless `sane` names
  // a configuration; `env` goes in front (HOME and XDG_STATE_HOME point into the test's folder).
  CliRun cli(const std::string& arguments, const std::string& env = "",
          const std::string& sane = AUTOTALLIX_BINARY_DIR "/tests/sane-none") {
    const std::string command = "env -u XDG_STATE_HOME HOME='" + (dir / "home").string() + "' AUTOTALLIX_SETTINGS='" +
                                (dir / "settings.db").string() + "' SANE_CONFIG_DIR='" + sane + "' LC_ALL=C " + env +
                                " " + AUTOTALLIX_CLI + " " + arguments + " 2>'" + (dir / "stderr").string() + "'";
    CliRun result{};
    result.status = test::run(command, &result.out);
    result.err = test::readFile(dir / "stderr");
    return result;
  }

  TempDir dir;
};

TEST_F(CliOperator, EveryCommandHasHelpAndUsageErrorsExitTwo) {
  struct Case {
    const char* arguments;
    int status;
    bool onStdout;
    const char* shows;
  };
  const Case cases[] = {
      {"scan --help", 0, true, "Usage: autotallix scan DIR NAME\n"},
      {"setup --help", 0, true, "Usage: autotallix setup\n"},
      {"devices -h", 0, true, "Usage: autotallix devices\n"},
      {"select-scanner --help", 0, true, "Usage: autotallix select-scanner [DEVICE] [--source SOURCE]\n"},
      {"convert --help", 0, true, "Usage: autotallix convert TIFF [PDF]\n"},
      {"stamp --help", 0, true, "Usage: autotallix stamp PDF [TEXT]\n"},
      {"stamp x.pdf --help", 0, true, "Usage: autotallix stamp PDF [TEXT]\n"},
      {"settings --help", 0, true, "Usage: autotallix settings get APP SECTION KEY [DEFAULT]"},
      {"help convert", 0, true, "Usage: autotallix convert TIFF [PDF]\n"},
      {"help", 0, true, "Usage: autotallix COMMAND [ARGS]"},
      {"help help", 0, true, "Usage: autotallix help [COMMAND]"},
      {"--help", 0, true, "Usage: autotallix COMMAND [ARGS]"},
      {"--version", 0, true, "autotallix " AUTOTALLIX_VERSION "\n"},
      {"", 2, false, "Usage: autotallix COMMAND [ARGS]"},
      {"help nosuch", 2, false, "no command \"nosuch\""},
      {"nosuch", 2, false, "unknown command \"nosuch\""},
      {"scan onlyone", 2, false, "usage: autotallix scan DIR NAME\n"},
      {"settings get AutoTallix", 2, false, "usage: autotallix settings get"},
      {"convert -- --help", 2, false, "Unable to open \"--help\""},  // after "--", a file's name
      {"select-scanner", 2, false, "error 1010: No scanners found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun result = cli(c.arguments, "", AUTOTALLIX_BINARY_DIR "/tests/sane-none");
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string& text = c.onStdout ? result.out : result.err;
    EXPECT_NE(text.find(c.shows), std::string::npos) << "stdout: " << result.out << "\nstderr: " << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "--help.pdf"));
}

// With "ShowMessages" off a failed scan still says why, and where the log is. Without
// "AppPath" the log goes to the user's state folder, made for the user alone; never to "/".
TEST_F(CliOperator, AFailedScanPrintsItsMessagesAndTheRunLog) {
  const std::string out = (dir / "out").string();
  std::filesystem::create_directories(out);
  struct Case {
    const char* env;
    std::filesystem::path log;
  };
  const Case cases[] = {
      {"", dir / "home" / ".local" / "state" / "autotallix" / "AutoTallix.log"},
      {"XDG_STATE_HOME=state-is-relative", dir / "home" / ".local" / "state" / "autotallix" / "AutoTallix.log"},
      {"XDG_STATE_HOME=", dir / "home" / ".local" / "state" / "autotallix" / "AutoTallix.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::filesystem::remove_all(dir / "home");
    std::filesystem::create_directories(dir / "home");
    const CliRun result = cli("scan '" + out + "' Doc", c.env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Auto Tallix: Scanner not found\n  List the scanners with \"autotallix devices\""),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Auto Tallix: Scan error\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Run log: " + c.log.string() + "\n"), std::string::npos) << result.err;
    const std::string log = test::readFile(c.log);
    EXPECT_NE(log.find("Scanner not found"), std::string::npos) << log;
    struct stat info {};
    ASSERT_EQ(::stat(c.log.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  const std::string state = (dir / "state").string();
  const CliRun result = cli("scan '" + out + "' Doc", "XDG_STATE_HOME='" + state + "'");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Run log: " + state + "/autotallix/AutoTallix.log\n"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "state" / "autotallix" / "AutoTallix.log"));
  // With "AppPath" the log is there.
  cli("settings set AutoTallix Defaults AppPath '" + out + "'");
  const CliRun inAppPath = cli("scan '" + out + "' Doc");
  EXPECT_NE(inAppPath.err.find("Run log: " + out + "/AutoTallix.log\n"), std::string::npos) << inAppPath.err;
}

// A store the user may only read serves every command that only reads it, a scan included; a
// change is refused and says why. Modes do not stop root: for root the store lies on a small
// file system mounted read-only.
TEST_F(CliOperator, ASettingsStoreTheUserCanOnlyReadServesWhatOnlyReadsIt) {
  test::SmallTmpfs mount(1 << 20);
  const bool root = ::geteuid() == 0;
  if (root && !mount.mounted()) GTEST_SKIP() << mount.whyNot();
  const std::filesystem::path folder = root ? mount.path() : dir / "read-only";
  std::filesystem::create_directories(folder);
  const std::string env = "AUTOTALLIX_SETTINGS='" + (folder / "settings.db").string() + "'";
  const std::string out = (dir / "out").string();
  std::filesystem::create_directories(out);
  // What a job's form writes back as it loads, stored already.
  for (const std::string& set : {"AppPath '" + out + "'", std::string("StampText 'Auto Tallix'"),
                                std::string("AddToMurvane 0"), std::string("AddToTallix 0")}) {
    ASSERT_EQ(cli("settings set AutoTallix Defaults " + set, env).status, 0);
  }
  if (root) {
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    ::chmod((folder / "settings.db").c_str(), 0400);
    ::chmod(folder.c_str(), 0500);
  }
  const CliRun get = cli("settings get AutoTallix Defaults AppPath", env);
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, out + "\n");
  const CliRun devices = cli("devices", env);
  EXPECT_EQ(devices.err.find("settings store"), std::string::npos) << devices.err;
  const CliRun scan = cli("scan '" + out + "' Doc", env);
  EXPECT_EQ(scan.status, 1) << scan.err;  // no scanner here: the store is not the reason
  EXPECT_NE(scan.err.find("Auto Tallix: Scanner not found\n"), std::string::npos) << scan.err;
  const CliRun set = cli("settings set AutoTallix Defaults DPI 2", env);
  EXPECT_EQ(set.status, 2);
  EXPECT_NE(set.err.find("error 70: The settings store \"" + (folder / "settings.db").string() +
                         "\" is read-only: \"DPI\" cannot be saved"),
            std::string::npos)
      << set.err;
  if (!root) ::chmod(folder.c_str(), 0700);
}

// "settings set" of a key in the component's own section that it does not read warns of it (most
// likely a typo), and stores it all the same.
TEST_F(CliOperator, SettingsSetWarnsOfKeysTheComponentDoesNotRead) {
  struct Case {
    const char* arguments;
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {"AutoTallix Defaults Dip 3", "the component reads no setting \"Dip\" (did you mean \"DPI\"?)"},
      {"AutoTallix Defaults Zorglub 3", "the component reads no setting \"Zorglub\"; stored"},
      {"autotallix defaults scantimeout 30", ""},
      {"AutoTallix Defaults StampText anything", ""},
      {"Tallix Defaults Dip 3", ""},  // another application's keys are its own business
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string arguments = c.arguments;
    const CliRun set = cli("settings set " + arguments);
    EXPECT_EQ(set.status, 0) << set.err;
    if (*c.warning == '\0') {
      EXPECT_EQ(set.err, "");
    } else {
      EXPECT_NE(set.err.find(std::string("warning: ") + c.warning), std::string::npos) << set.err;
    }
    const std::size_t lastBlank = arguments.rfind(' ');
    const CliRun get = cli("settings get " + arguments.substr(0, lastBlank));
    EXPECT_EQ(get.out, arguments.substr(lastBlank + 1) + "\n") << "stored all the same";
  }
}

// "settings get" tells a value that is not stored (exit status 1, unless DEFAULT is given) from
// one stored empty.
TEST_F(CliOperator, SettingsGetTellsAnAbsentKeyFromAnEmptyValue) {
  ASSERT_EQ(cli("settings set AutoTallix Defaults StampText ''").status, 0);
  struct Case {
    const char* arguments;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"AutoTallix Defaults StampText", 0, "\n"},
      {"autotallix defaults stamptext fallback", 0, "\n"},
      {"AutoTallix Defaults NoSuchKey", 1, ""},
      {"AutoTallix Defaults NoSuchKey fallback", 0, "fallback\n"},
      {"AutoTallix Defaults NoSuchKey ''", 0, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun get = cli(std::string("settings get ") + c.arguments);
    EXPECT_EQ(get.status, c.status) << get.err;
    EXPECT_EQ(get.out, c.out);
  }
}

TEST_F(CliOperator, ASettingsStoreInAMissingFolderIsAnError) {
  const std::string file = (dir / "no" / "such" / "settings.db").string();
  const CliRun result = cli("settings list", "AUTOTALLIX_SETTINGS='" + file + "'");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("error 76: "), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
}  // namespace autotallix
