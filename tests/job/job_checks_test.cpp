// What a job checks before the first sheet is fed, and one table of setting values that the
// command line, the dialog's model and a job all judge alike.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <autotallix/tallix_class.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.hpp"
#include "dialog/frm_scan.hpp"
#include "library/library_fixture.hpp"
#include "ocr/text_layer_writer.hpp"
#include "scripted_scanner.hpp"
#include "settings/setting_checks.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::TestState;

// One stored value and what every part of the component makes of it.
struct SettingCase {
  const char* key;
  const char* value;
  int refusedWith;  // the error a job refuses it with; 0: a job uses it
  bool corrected;   // a job uses a corrected value instead
};

const SettingCase kSettingCases[] = {
    {"DPI", "3", 0, false},
    {"DPI", "6", err::InvalidPropertyValue, false},  // the table's empty slot: beyond the dialog's list
    {"DPI", "7", err::SubscriptOutOfRange, false},
    {"DPI", "-1", err::SubscriptOutOfRange, false},
    {"DPI", "x", err::TypeMismatch, false},
    {"DPI", "99999999999", err::Overflow, false},
    {"PixelType", "2", 0, false},
    {"PixelType", "-1", err::InvalidPropertyValue, false},  // no selection: no pixel type to ask for
    {"PixelType", "4", err::InvalidPropertyValue, false},
    {"PixelType", "grey", err::TypeMismatch, false},
    {"Invert", "True", 0, false},  // a job and the dialog both read the word
    {"Invert", "1", 0, false},
    {"Invert", "maybe", err::TypeMismatch, false},
    {"Duplex", "yes", err::TypeMismatch, false},
    {"ShowMessages", "False", 0, false},
    {"Overwrite", "True", 0, true},  // loading the box stores "1" before the conversion reads a number
    {"Overwrite", "False", err::TypeMismatch, false},  // the box is not changed: the word stays
    {"Overwrite", "2", 0, false},
    {"AddStamp", "x", err::TypeMismatch, false},
    {"AddToApplication", "abc", err::TypeMismatch, false},
    {"AddToTallix", "maybe", err::TypeMismatch, false},
    {"AddToTallix", "True", 0, false},
    {"ScanTimeout", "abc", err::TypeMismatch, false},
    {"ScanTimeout", "-5", 0, true},
    {"ScanTimeout", "5", 0, false},
    {"FilingTimeout", "-1", 0, true},
    {"FilingTimeout", "soon", err::TypeMismatch, false},
    {"OcrLanguage", "xyz", err::OcrError, false},
    {"OcrLanguage", "e!g", err::InvalidProcedureCall, false},
    {"OcrLanguage", "eng", 0, false},
    {"AutoRotate", "1", 0, false},
    {"AutoRotate", "True", 0, false},
    {"AutoRotate", "2", err::InvalidPropertyValue, false},
    {"AutoRotate", "yes", err::TypeMismatch, false},
    {"Deskew", "0", 0, false},
    {"Deskew", "-1", err::InvalidPropertyValue, false},
    {"Deskew", "70000", err::Overflow, false},
    {"StampText", "anything", 0, false},
    {"SkipBlankPages", "1", 0, false},
    {"SkipBlankPages", "True", 0, false},
    {"SkipBlankPages", "blank", err::TypeMismatch, false},
    {"SkipBlankPages", "99999", err::Overflow, false},
};

std::string caseName(const SettingCase& c) { return std::string(c.key) + " = " + c.value; }

std::string stated(const SettingCase& c) { return "\"" + std::string(c.key) + "\" = \"" + c.value + "\": "; }

TEST(SettingRules, TheCommandLineWarnsOfWhatAJobRefusesOrCorrects) {
  test::TempDir dir;
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(caseName(c));
    const std::string command = "AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' LC_ALL=C " +
                                AUTOTALLIX_CLI + " settings set AutoTallix Defaults " + c.key + " '" + c.value +
                                "' 2>'" + (dir / "stderr").string() + "'";
    ASSERT_EQ(test::run(command), 0) << "stored all the same";
    const std::string err = test::readFile(dir / "stderr");
    if (c.refusedWith == 0 && !c.corrected) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(err.rfind("autotallix: warning: " + stated(c), 0), 0u) << err;
    if (c.refusedWith != 0) {
      EXPECT_NE(err.find("a scan fails with error " + std::to_string(c.refusedWith) + " "), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("a scan fails"), std::string::npos) << err;
      EXPECT_NE(err.find("instead"), std::string::npos) << err;
    }
  }
}

TEST(SettingRules, TheDialogWarnsOfWhatAJobRefusesOrCorrects) {
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(caseName(c));
    TestState t;
    t.store().saveDefault(c.key, c.value);
    std::unique_ptr<FrmScan> form;
    try {
      form = std::make_unique<FrmScan>(t.state, std::make_unique<test::ScriptedScanner>(), TestScanCallback{});
    } catch (const RuntimeError& error) {
      // A value the dialog cannot even load is one a job refuses before it gets that far.
      EXPECT_NE(c.refusedWith, 0) << error.description();
      continue;
    }
    form->checkLanguages = checkOcrLanguages;
    const std::vector<SettingProblem> problems = form->settingProblems();
    // Loading a check box or an option saves what it shows ("Overwrite" "True" becomes "1", an
    // "AddToTallix" without "AddToApplication" "0"): the next job reads that, and there is
    // nothing to warn of.
    const bool stillStored = t.store().getDefault(c.key) == c.value;
    const bool expected = stillStored && (c.refusedWith != 0 || c.corrected);
    ASSERT_EQ(problems.size(), expected ? 1u : 0u) << (problems.empty() ? "" : problems.front().description);
    if (!expected) continue;
    EXPECT_EQ(problems.front().number, c.refusedWith) << problems.front().description;
    EXPECT_EQ(problems.front().description.rfind(stated(c), 0), 0u) << problems.front().description;
    // The operator sees the first of them in place of the form's note.
    form->perform([] {});
    EXPECT_EQ(form->lblMsg.caption, problems.front().description);
  }
}

// A job refuses a value before its form and scanner are made, with the same error; a value it
// can use scans.
TEST(SettingRules, AJobRefusesExactlyThoseValuesBeforeItsScannerIsMade) {
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(caseName(c));
    TestState t;
    t.store().saveDefault(c.key, c.value);
    int scannersMade = 0;
    t.state.makeScanner = [&scannersMade] {
      ++scannersMade;
      auto scanner = std::make_unique<test::ScriptedScanner>();
      scanner->pages.push_back(test::blackWhitePage(1, 64, 64));
      return scanner;
    };
    TallixClass scanner(t.state);
    int number = 0;
    std::int16_t status = -1;
    try {
      status = scanner.fnTallixCmd(t.dir.str(), "Doc");
    } catch (const RuntimeError& error) {
      number = error.number();
      EXPECT_EQ(error.description().rfind(stated(c), 0), 0u) << error.description();
    }
    EXPECT_EQ(number, c.refusedWith);
    if (c.refusedWith != 0) {
      EXPECT_EQ(scannersMade, 0);
      EXPECT_FALSE(std::filesystem::exists(t.dir / "Doc.tif"));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(test::pdfPageCount(t.dir / "Doc.pdf"), 1);
    }
  }
}

// The messages of the run log.
std::vector<std::string> shownMessages(const TestState& t) {
  std::vector<std::string> messages;
  for (const std::string& line : t.logLines()) messages.push_back(test::split(line, '\t').back());
  return messages;
}

// An output folder the job cannot write into fails it before its scanner is made: no sheet of
// the batch is fed for pages that would be thrown away.
TEST(JobChecks, AnOutputFolderThatCannotTakeTheFilesFailsTheJobBeforeItsScannerIsMade) {
  TestState t;
  std::ofstream(t.dir / "a-file") << "not a folder";
  struct Case {
    std::filesystem::path folder;
    const char* says;
  };
  const Case cases[] = {
      {t.dir / "missing", "\" does not exist: nothing was scanned"},
      {t.dir / "a-file", "\" is not a folder: nothing was scanned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    std::filesystem::remove(t.dir / "AutoTallix.log");
    int scannersMade = 0;
    t.state.makeScanner = [&scannersMade] {
      ++scannersMade;
      return std::make_unique<test::ScriptedScanner>();
    };
    TallixClass scanner(t.state);
    EXPECT_EQ(scanner.fnTallixCmd(c.folder.string(), "Doc"), 1);
    EXPECT_EQ(scannersMade, 0);
    EXPECT_EQ(shownMessages(t), (std::vector<std::string>{"The output folder \"" + c.folder.string() + c.says,
                                                           "Scan error"}));
  }
}

// A folder the job may not write into fails it too. Modes do not stop root: for root the folder
// is a small file system mounted read-only.
TEST(JobChecks, AnOutputFolderThatCannotBeWrittenFailsTheJobBeforeItsScannerIsMade) {
  TestState t;
  test::SmallTmpfs mount(1 << 20);
  const bool root = ::geteuid() == 0;
  if (root && !mount.mounted()) GTEST_SKIP() << mount.whyNot();
  const std::filesystem::path folder = root ? mount.path() : t.dir / "read-only";
  if (root) {
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0500);
  }
  int scannersMade = 0;
  t.state.makeScanner = [&scannersMade] {
    ++scannersMade;
    return std::make_unique<test::ScriptedScanner>();
  };
  TallixClass scanner(t.state);
  EXPECT_EQ(scanner.fnTallixCmd(folder.string(), "Doc"), 1);
  if (!root) ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(scannersMade, 0);
  const auto messages = shownMessages(t);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("The output folder \"" + folder.string() + "\" cannot be written (", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("): nothing was scanned"), std::string::npos) << messages[0];
}

// The form writes back what it loads ("StampText" and the two target keys); what is stored
// already is not written again, so a job does not wait for another writer that holds the store
// (a write would wait out the store's busy timeout and fail the job).
TEST(JobChecks, AJobDoesNotWaitForAnotherWriterOfTheSettingsStore) {
  TestState t;
  for (const char* key : {"AddToMurvane", "AddToTallix"}) t.store().saveDefault(key, "0");
  t.store().saveDefault("StampText", "Auto Tallix");
  t.state.makeScanner = [] {
    auto scanner = std::make_unique<test::ScriptedScanner>();
    scanner->pages.push_back(test::blackWhitePage(1));
    return scanner;
  };
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(t.store().path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  TallixClass scanner(t.state);
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 0);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(test::pdfPageCount(t.dir / "Doc.pdf"), 1);
}

// A filing target whose entries cannot name its database fails the job before its first page.
TEST(JobChecks, AnIncompleteFilingTargetFailsTheJobBeforeItsFirstPage) {
  TestState t;
  t.store().saveDefault("AddToApplication", "1");
  t.store().saveDefault("AddToTallix", "True");
  t.store().save("Tallix", "Defaults", "EmployeeId", "demo");
  t.store().save("Tallix", "TitleBar", "sqlver", "0");
  t.store().save("Tallix", "Locations", "DBpath", (t.dir / "no-library").string());
  int pagesLeft = -1;
  t.state.makeScanner = [&pagesLeft] {
    auto scanner = std::make_unique<test::ScriptedScanner>();
    scanner->pages.push_back(test::blackWhitePage(1));
    pagesLeft = 1;
    return scanner;
  };
  TallixClass scanner(t.state);
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 1);
  EXPECT_EQ(t.state.job.pagesSaved, 0);
  EXPECT_FALSE(std::filesystem::exists(t.dir / "Doc.tif"));
  const auto messages = shownMessages(t);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "The document database \"" + (t.dir / "no-library" / "post_db.mdb").string() +
                             "\" of Tallix does not exist: the document could not be filed, so nothing was scanned");
  EXPECT_EQ(messages[1], "Scan error");
}

// A cancel that comes after the last page, while the text layer is made, ends the job as
// cancelled: the PDF is kept.
TEST(JobChecks, ACancelDuringTheTextLayerEndsTheJobAsCancelledAndKeepsThePdf) {
  TestState t;
  t.store().saveDefault("OcrLanguage", "eng");
  t.state.makeScanner = [] {
    auto scanner = std::make_unique<test::ScriptedScanner>();
    for (int i = 0; i < 2; ++i) scanner->pages.push_back(test::blackWhitePage(1, 64, 64));
    return scanner;
  };
  TallixClass scanner(t.state);
  // Pages are recognised while the scan goes on: the cancel comes once the batch is counted.
  bool counted = false;
  scanner.onProgress([&scanner, &counted](const Progress& progress) {
    if (progress.phase == Phase::Scanning && progress.total > 0) counted = true;
    if (progress.phase == Phase::Recognising && counted) scanner.cancel();
  });
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 1);
  EXPECT_TRUE(t.state.job.cancelledAfterScan);
  EXPECT_EQ(test::pdfPageCount(t.dir / "Doc.pdf"), 2);
  EXPECT_EQ(scanner.lastPdf(), (t.dir / "Doc.pdf").string());
  const auto messages = shownMessages(t);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Scan cancelled after 2 pages");
}

// The first page is recognised while the feeder still runs: a feeder that keeps a sheet ahead
// (a tenth of a second each) until the progress says that page 1 is recognised, then feeds two
// sheets more, ends with both saved after that report. A host's cancel during the scan stops
// the recognition with it.
TEST(JobChecks, PagesAreRecognisedWhileTheFeederRuns) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while scanning" : "to the end");
    TestState t;
    t.store().saveDefault("OcrLanguage", "eng");
    constexpr int kMostSheets = 600;
    TallixClass scanner(t.state);
    bool recognised = false;  // told on the job's thread, as the feeder is asked for sheets
    t.state.makeScanner = [&scanner, &recognised, cancel] {
      auto scripted = std::make_unique<test::ScriptedScanner>();
      scripted->pages.push_back(test::blackWhitePage(1, 300, 200));
      scripted->beforePage = [&scanner, &recognised, cancel, feeder = scripted.get(), fed = 0,
                              after = 0](std::size_t left) mutable {
        ++fed;
        if (left > 1) return;
        if (recognised && after == 1 && cancel) scanner.cancel();
        if (recognised ? after++ < 2 : fed < kMostSheets) feeder->pages.push_back(test::blackWhitePage(1, 300, 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      };
      return scripted;
    };
    std::vector<std::string> order;
    scanner.onProgress([&order, &recognised](const Progress& progress) {
      if (progress.phase == Phase::Scanning && progress.done > 0 && progress.total == 0) {
        order.push_back("saved " + std::to_string(progress.done));
      } else if (progress.phase == Phase::Recognising && progress.done > 0) {
        recognised = true;
        order.push_back("recognised " + std::to_string(progress.done));
      }
    });
    EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), cancel ? 1 : 0) << testing::PrintToString(shownMessages(t));
    const int pages = t.state.job.pagesSaved;
    ASSERT_LT(pages, kMostSheets) << "page 1 was not recognised while the feeder ran";
    const auto at = [&](const std::string& step) { return std::find(order.begin(), order.end(), step) - order.begin(); };
    EXPECT_LT(at("recognised 1"), at("saved " + std::to_string(pages))) << testing::PrintToString(order);
    if (cancel) {
      EXPECT_TRUE(t.state.job.cancelled());
      EXPECT_FALSE(t.state.job.textLayerMade);
    } else {
      EXPECT_EQ(at("recognised " + std::to_string(pages)), static_cast<long>(order.size()) - 1)
          << testing::PrintToString(order);
      EXPECT_TRUE(t.state.job.textLayerMade);
      EXPECT_EQ(test::pdfPageCount(t.dir / "Doc.pdf"), pages);
    }
  }
}

// A cancel while the document is filed, before its record is committed, files nothing: no
// record, no copy in the library folder; the PDF is kept.
TEST(JobChecks, ACancelDuringTheFilingFilesNothingAndKeepsThePdf) {
  TestState t;
  test::TestLibrary library(t, test::LibraryKind::Embedded);
  t.store().save("Tallix", "Defaults", "EmployeeId", "demo");
  t.store().saveDefault("AddToApplication", "1");
  t.store().saveDefault("AddToTallix", "True");
  t.state.makeScanner = [] {
    auto scanner = std::make_unique<test::ScriptedScanner>();
    scanner->pages.push_back(test::blackWhitePage(1));
    return scanner;
  };
  TallixClass scanner(t.state);
  scanner.onProgress([&scanner](const Progress& progress) {
    if (progress.phase == Phase::Filing) scanner.cancel();
  });
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 1);
  EXPECT_TRUE(t.state.job.filingAsked);
  EXPECT_FALSE(t.state.job.filed);
  EXPECT_EQ(test::pdfPageCount(t.dir / "Doc.pdf"), 1);
  EXPECT_FALSE(library.check().committedRowExists("in letters", "ID", 1));
  EXPECT_TRUE(std::filesystem::is_empty(library.folder()));
  EXPECT_EQ(shownMessages(t).back(), "Scan cancelled after 1 page");
}

}  // namespace
}  // namespace autotallix
