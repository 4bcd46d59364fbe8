/*
 * Runs scan jobs through TallixClass and directly through fnScan, then checks the returned status
 * or error number, the job state and the log. A TestState gives each test its own folder, settings
 * store and component state, and the scanner object works on that state. Tests steer a job by what
 * they put there before the call: stored settings, a makeScanner replacement, or the running
 * flags. An error that reaches the caller arrives as a RuntimeError, whereas a job that ran and
 * failed returns status 1 and leaves its reason in the log.
 */
#include "automation/scan_job.hpp"

#include <autotallix/tallix_class.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_factory.hpp"
#include "core/error.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::split;
using test::TestState;

// The job's status is dropped: 0 means only that the call returned without an error, not that
// pages were scanned.
int errorNumberOf(TallixClass& scanner, const Variant& path, const Variant& name) {
  try {
    scanner.fnTallixCmd(path, name);
  } catch (const RuntimeError& error) {
    return error.number();
  }
  return 0;
}

TEST(ScanJob, StoredValuesThatCannotBeReadFailTheCallBeforeTheFormExists) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> stored;
    int error;
  };
  const Case cases[] = {
      {{{"DPI", "7"}}, err::SubscriptOutOfRange},
      {{{"DPI", "-1"}}, err::SubscriptOutOfRange},
      {{{"DPI", "abc"}}, err::TypeMismatch},
      {{{"DPI", "99999999999"}}, err::Overflow},
      {{{"PixelType", "grey"}}, err::TypeMismatch},
      {{{"Invert", "maybe"}}, err::TypeMismatch},
      {{{"Duplex", "yes"}}, err::TypeMismatch},
      // "Invert" is read before "DPI": its error wins.
      {{{"Invert", "x"}, {"DPI", "7"}}, err::TypeMismatch},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so that neither a stored value nor a form from one case can
    // affect the next.
    TestState t;
    for (const auto& [key, value] : c.stored) t.store().saveDefault(key, value);
    TallixClass scanner(t.state);
    EXPECT_EQ(errorNumberOf(scanner, t.dir.str(), "Doc"), c.error) << c.stored.front().first;
    EXPECT_FALSE(t.state.form) << "the form must not be created";
    EXPECT_TRUE(t.logLines().empty()) << "nothing is logged for an error that reaches the caller";
    // UI starts at 0, so reading 1 here shows that the call sets it before the stored values are
    // read and fail.
    EXPECT_EQ(scanner.UI(), 1);
  }
}

TEST(ScanJob, AJobWithoutPagesFailsEvenWhenAnOldPdfIsThere) {
  TestState t;
  // The stream is a temporary and closes at the end of the statement, so the old PDF is complete
  // on disk before the job starts. A job that judged success by the file's existence would wrongly
  // report 0 here.
  std::ofstream(t.dir / "Doc.pdf") << "%PDF-1.4 from an earlier run";
  // With no way to make a scanner, the job cannot get a page.
  t.state.makeScanner = nullptr;
  TallixClass scanner(t.state);
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 1);
  EXPECT_EQ(scanner.lastPdf(), "");
  const auto lines = t.logLines();
  // Must stop the test here, as lines.back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  // A log line is split at its tabs: the first field is the message code, the fifth its text.
  const auto last = split(lines.back(), '\t');
  EXPECT_EQ(last[0], "1");
  EXPECT_EQ(last[4], "Scan error");
  EXPECT_FALSE(t.state.form) << "a silent job unloads its form";
  EXPECT_EQ(t.state.g_strPath, t.dir.str());
  EXPECT_EQ(t.state.g_strFileName, "Doc");
}

// A cancel that comes once the call has begun counts, also while the form and its scanner are
// still being made (a device can take seconds to open): the job ends before its first page.
TEST(ScanJob, ACancelWhileTheFormIsMadeEndsTheJobBeforeItsFirstPage) {
  ::setenv("SANE_CONFIG_DIR", AUTOTALLIX_SOURCE_DIR "/tests/sane", 1);
  // The test back end leaks a buffer when its feeder runs empty; kept loaded, it stays named.
  test::keepSaneBackendLoaded("test");
  TestState t;
  t.store().saveDefault(scanner_key::Device, "test:0");
  t.store().saveDefault(scanner_key::Source, "Automatic Document Feeder");
  TallixClass scanner(t.state);
  t.state.makeScanner = [&] {
    // The factory runs inside the call, after the job has begun and before a scanner exists, so
    // this cancel lands in that gap without a second thread.
    scanner.cancel();
    return makeScannerControl(t.state);
  };
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 1);
  EXPECT_EQ(t.state.job.batchEnd, BatchEnd::Cancelled);
  EXPECT_EQ(t.state.job.pagesSaved, 0);
  EXPECT_FALSE(std::filesystem::exists(t.dir / "Doc.pdf"));
  std::vector<std::string> messages;
  for (const std::string& line : t.logLines()) messages.push_back(split(line, '\t').back());
  // Comparing the whole vector also shows that the cancel is the only thing logged, with no "Scan
  // error" after it.
  EXPECT_EQ(messages, std::vector<std::string>{"Scan cancelled after 0 pages"});
  // The next job is not cancelled by the last one's request.
  t.state.makeScanner = [&] { return makeScannerControl(t.state); };
  // The same object and state are used again, so a cancel request left standing would end this job
  // too. The feeder delivers ten pages.
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 0);
  EXPECT_EQ(test::pdfPageCount(t.dir / "Doc.pdf"), 10);
}

TEST(ScanJob, UnknownModesOnlySetTheJobState) {
  TestState t;
  for (std::int16_t unknown : {3, -1, 100}) {
    // An unknown mode returns 0 and still fills in the file name and resolution, but makes no form
    // and logs nothing.
    EXPECT_EQ(fnScan(t.state, "/x", "Name" + std::to_string(unknown), unknown), 0);
    EXPECT_EQ(t.state.g_strFileName, "Name" + std::to_string(unknown));
    EXPECT_EQ(t.state.g_arrResolution.at(1), 200);
  }
  EXPECT_FALSE(t.state.form);
  EXPECT_TRUE(t.logLines().empty());
}

TEST(ScanJob, JobsDoNotOverlap) {
  TestState t;
  TallixClass scanner(t.state);
  // Setting the flag by hand stands in for a running job, so the refusal can be checked without
  // threads.
  t.state.scanRunning = true;
  EXPECT_EQ(errorNumberOf(scanner, t.dir.str(), "Doc"), err::JobInProgress);
  EXPECT_THROW(fnScan(t.state, t.dir.str(), "Doc", mode::TestScan), RuntimeError);
  t.state.scanRunning = false;
  t.state.setupRunning = true;  // the setup dialog is open: only its own test scan may run
  EXPECT_EQ(errorNumberOf(scanner, t.dir.str(), "Doc"), err::JobInProgress);
  EXPECT_THROW(scanner.fnTallixSetup(), RuntimeError);
  // A test scan started directly gets past the guard while setup is open. It returns 1 rather than
  // throwing, and must leave the setup flag set and clear only its own.
  EXPECT_EQ(fnScan(t.state, t.dir.str(), "Doc", mode::TestScan), 1);
  EXPECT_TRUE(t.state.setupRunning);
  EXPECT_FALSE(t.state.scanRunning);
}

TEST(TallixClass, PropertiesAreStoredCopies) {
  TestState t;
  TallixClass scanner(t.state);
  EXPECT_EQ(scanner.strPath(), "");
  EXPECT_EQ(scanner.strFileName(), "");
  EXPECT_EQ(scanner.UI(), 0);
  EXPECT_EQ(scanner.intPeriod(), 0);
  EXPECT_EQ(scanner.MyProperty(), "");
  scanner.strPath("/a");
  scanner.strFileName("b");
  scanner.intPeriod(-7);
  scanner.MyProperty("anything");
  // UI is the one property the call overwrites: 5 goes in and 1 is read back below, while the
  // other four keep their values.
  scanner.UI(5);
  EXPECT_EQ(scanner.fnTallixCmd(t.dir.str(), "Doc"), 1);
  EXPECT_EQ(scanner.strPath(), "/a") << "the method's arguments are not the properties";
  EXPECT_EQ(scanner.strFileName(), "b");
  EXPECT_EQ(scanner.intPeriod(), -7);
  EXPECT_EQ(scanner.MyProperty(), "anything");
  EXPECT_EQ(scanner.UI(), 1);
}

TEST(TallixClass, ArgumentsConvertLikeAutomation) {
  TestState t;
  TallixClass scanner(t.state);
  scanner.fnTallixCmd(42L, 3.5);
  // The state holds the arguments after conversion to text, so it shows the result whatever status
  // the job returned.
  EXPECT_EQ(t.state.g_strPath, "42");
  EXPECT_EQ(t.state.g_strFileName, "3.5");
  // An empty Variant becomes an empty string and a boolean its name, but Null has no text and
  // fails the call.
  scanner.fnTallixCmd(Variant{}, true);
  EXPECT_EQ(t.state.g_strPath, "");
  EXPECT_EQ(t.state.g_strFileName, "True");
  EXPECT_EQ(errorNumberOf(scanner, Null{}, "Doc"), err::InvalidUseOfNull);
}

TEST(TallixClass, ObjectsAreCounted) {
  // Counted from the present number, so objects alive elsewhere in the process do not matter.
  const int before = TallixClass::objectsAlive();
  {
    TallixClass a;
    TallixClass b;
    EXPECT_EQ(TallixClass::objectsAlive(), before + 2);
  }
  EXPECT_EQ(TallixClass::objectsAlive(), before);
}

}  // namespace
}  // namespace autotallix
