// The job's road: which steps follow the page loop, what an early end of the batch skips, and
// the rule that turns the job's record into its status.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "acquisition/simple_scan_form.hpp"
#include "job/job_outcome.hpp"
#include "job/job_road.hpp"
#include "scripted_scanner.hpp"
#include "support/test_support.hpp"
#include "tiff_check.hpp"

namespace autotallix {
namespace {

// Runs whole jobs against a scripted scanner and checks what is left behind: the files on disk,
// the job record and the status. A test sets up settings and pages, calls scan() for the page loop
// and the steps after it, and in some cases calls concludeJob for the status. The state in ts is
// shared by the jobs of a test, so a second job needs reset() first, which supplies a new form and
// scanner and begins a new job. The JobOutcome test at the end skips scanning and fills the record
// by hand, to check the status rule alone.
class JobRoad : public ::testing::Test {
 protected:
  JobRoad() { reset(); }
  // The form takes ownership of the scanner, so the raw pointer is fetched before the move and is
  // good only while that form lives. Each call replaces both together. Settings and the other
  // fields of ts.state are not reset here; tests that loop over cases do that themselves.
  void reset() {
    auto control = std::make_unique<test::ScriptedScanner>();
    scanner = control.get();
    form = std::make_unique<SimpleScanForm>(std::move(control));
    ts.state.g_strPath = ts.dir.str();
    ts.state.g_strFileName = "Job";
    beginJob(ts.state);
  }
  // Pages are appended, not replaced, and those of one call share one acquisition number.
  void givePages(int count, std::uint64_t acquisition = 7) {
    for (int i = 0; i < count; ++i) scanner->pages.push_back(test::blackWhitePage(acquisition));
  }
  std::int32_t scan() {
    return scanAndHandOff(ts.state, *form, ScanParameters{false, 300, pixel::BlackWhite, 100, false, false});
  }
  std::vector<std::string> shownMessages() const {
    std::vector<std::string> messages;
    for (const auto& shown : ts.presenter->shown) messages.push_back(shown.message);
    return messages;
  }

  test::TestState ts;
  test::ScriptedScanner* scanner = nullptr;
  std::unique_ptr<SimpleScanForm> form;
};

TEST_F(JobRoad, ThePagesBecomeThePdfAndTheTiffGoes) {
  givePages(3);
  EXPECT_EQ(scan(), 3);
  EXPECT_EQ(test::pdfPageCount(ts.dir / "Job.pdf"), 3);
  EXPECT_FALSE(std::filesystem::exists(ts.dir / "Job.tif"));
  EXPECT_EQ(ts.state.job.pdfFile, (ts.dir / "Job.pdf").string());
  EXPECT_EQ(ts.state.job.pagesSaved, 3);
  EXPECT_EQ(form->mousePointer, pointer::Default);
}

// With both applications switched on, Tallix is chosen. The rows also show that "1", "True" and
// "-1" all count as yes, and that an absent sqlver becomes 9 while a stored "0" stays 0.
TEST_F(JobRoad, HandsThePdfToTheChosenApplication) {
  ts.store().saveDefault("ShowMessages", "True");
  const struct {
    const char* tallix;
    const char* murvane;
    const char* sqlver;  // "TitleBar"/"sqlver" of the target, or null when absent
    const char* application;
    std::int16_t expectedSqlVer;
  } cases[] = {
      {"1", "1", nullptr, "Tallix", 9},
      {"True", "0", "0", "Tallix", 0},
      {"0", "-1", "3", "Murvane", 3},
      {"0", "0", nullptr, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.application);
    test::TestState fresh;
    // Each case takes the settings of a new TestState, so a sqlver saved for one case cannot reach
    // a later one.
    ts.state.settings = fresh.state.settings;
    ts.store().saveDefault("AddToTallix", c.tallix);
    ts.store().saveDefault("AddToMurvane", c.murvane);
    if (c.sqlver) ts.store().save(c.application, "TitleBar", "sqlver", c.sqlver);
    // These fields outlive a job, so a stale value could pass for a result: the Murvane case
    // leaves 3 and "Murvane", while the last case expects 0 and an empty name. The made-up PDF
    // name likewise shows whether the conversion wrote its own.
    ts.state.g_strApplication.clear();
    ts.state.g_intSqlVer = 0;
    ts.state.g_strPdfFile = "earlier.pdf";
    reset();
    givePages(1, 100 + c.expectedSqlVer);
    // The return value counts pages, so it stays 1 even in the cases where filing fails.
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(ts.state.g_strApplication, c.application);
    EXPECT_EQ(ts.state.g_intSqlVer, c.expectedSqlVer);
    EXPECT_NE(ts.state.g_strPdfFile, "earlier.pdf");  // the conversion's own result
    EXPECT_EQ(ts.state.job.pdfFile, ts.state.g_strPdfFile);
    // No library is set up here: filing was asked for and failed.
    EXPECT_EQ(ts.state.job.filingAsked, *c.application != '\0');
    EXPECT_FALSE(ts.state.job.filed);
  }
}

TEST_F(JobRoad, WithoutAFolderTheTiffStaysAndNothingIsConvertedOrFiled) {
  // "/" + base name: the base name here reaches into the test's own folder.
  ts.state.g_strPath.clear();
  // With an empty folder the file lands at "/" plus the base name. Dropping the leading slash of
  // the test's folder makes that come out right: for /tmp/x the name is "tmp/x/Job" and the TIFF
  // is /tmp/x/Job.tif.
  ts.state.g_strFileName = ts.dir.str().substr(1) + "/Job";
  ts.state.g_strPdfFile = "earlier.pdf";
  // Filing is switched on so that the false filingAsked below comes from the missing folder and
  // not from the setting.
  ts.store().saveDefault("AddToTallix", "1");
  givePages(2);
  EXPECT_EQ(scan(), 2);
  EXPECT_EQ(test::tiffPages(ts.dir / "Job.tif").size(), 2u);
  EXPECT_EQ(ts.state.g_strPdfFile, "earlier.pdf");
  EXPECT_EQ(ts.state.g_strApplication, "");
  EXPECT_FALSE(ts.state.job.filingAsked);
}

// The first job leaves a two-page Job.pdf and no TIFF, which frees the name for the copy made
// below; copy_file would throw if the target existed. The copy holds PDF bytes, which is enough
// because only its existence is checked.
TEST_F(JobRoad, AJobThatSavedNoPageConvertsNothingAnEarlierJobLeft) {
  givePages(2);
  ASSERT_EQ(scan(), 2);
  const auto earlierPdf = ts.dir / "Job.pdf";
  ASSERT_EQ(test::pdfPageCount(earlierPdf), 2);
  // An earlier job's TIFF under the name, and a job whose only page cannot be saved.
  std::filesystem::copy_file(earlierPdf, ts.dir / "Job.tif");
  ts.store().saveDefault("Overwrite", "1");
  reset();
  auto broken = test::blackWhitePage(7);
  // A page of zero width is delivered but cannot be saved, so scan() returns 0: it counts saved
  // pages, not delivered ones.
  broken->width = 0;
  scanner->pages.push_back(broken);
  EXPECT_EQ(scan(), 0);
  EXPECT_TRUE(ts.state.job.pdfFile.empty());
  // Still two pages, so the second job neither replaced nor emptied the earlier PDF.
  EXPECT_EQ(test::pdfPageCount(earlierPdf), 2);
  EXPECT_TRUE(std::filesystem::exists(ts.dir / "Job.tif"));
}

TEST_F(JobRoad, AnEarlyEndKeepsThePagesAsAPdfAndFilesNothing) {
  ts.store().saveDefault("AddToTallix", "1");
  // A readable sqlver rules out a bad setting as the reason why no application is chosen below.
  ts.store().save("Tallix", "TitleBar", "sqlver", "0");
  // The page loop records an early end; the road must still convert and must not file.
  givePages(2);
  // The hook writes into the job record while the page loop is still running. It fires at the
  // second of two pages, so both are saved and only the way the batch ended differs from a normal
  // job.
  ts.state.onProgress = [&](const JobProgress& progress) {
    if (progress.phase == JobPhase::Scanning && progress.done == 2) {
      ts.state.job.batchEnd = BatchEnd::DeviceFault;
      ts.state.job.deviceReport = "Document feeder jammed";
    }
  };
  EXPECT_EQ(scan(), 2);
  EXPECT_EQ(test::pdfPageCount(ts.dir / "Job.pdf"), 2);
  // The wish to file is recorded even though the filing is skipped, and filed stays false.
  EXPECT_TRUE(ts.state.job.filingAsked);
  EXPECT_FALSE(ts.state.job.filed);
  EXPECT_EQ(ts.state.g_strApplication, "");  // the filing never started
  EXPECT_EQ(concludeJob(ts.state), 1);
}

// Every way a filing can fail ends the job with status 1, its PDF kept for a later filing.
TEST_F(JobRoad, EveryFilingFailureFailsTheJobAndKeepsThePdf) {
  // Each row makes the settings before its failing one readable, so the filing gets as far as the
  // step the row names. The first row shows that an unreadable switch is not taken as a no: the
  // job still ends with 1.
  const struct {
    const char* name;
    std::vector<std::array<const char*, 4>> settings;  // application, section, key, value
  } cases[] = {
      {"AddToTallix unreadable", {{"AutoTallix", "Defaults", "AddToTallix", "maybe"}}},
      {"sqlver unreadable", {{"AutoTallix", "Defaults", "AddToTallix", "1"}, {"Tallix", "TitleBar", "sqlver", "abc"}}},
      {"FilingTimeout unreadable",
       {{"AutoTallix", "Defaults", "AddToTallix", "1"}, {"Tallix", "TitleBar", "sqlver", "0"},
        {"AutoTallix", "Defaults", "FilingTimeout", "soon"}}},
      {"no library file",
       {{"AutoTallix", "Defaults", "AddToMurvane", "1"}, {"Murvane", "TitleBar", "sqlver", "0"},
        {"Murvane", "Locations", "DBpath", "/nonexistent"}}},
      {"no data source",
       {{"AutoTallix", "Defaults", "AddToTallix", "1"}, {"Tallix", "TitleBar", "sqlver", "1"},
        {"Tallix", "Locations", "DSN", "atx-no-such-source"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState fresh;
    ts.state.settings = fresh.state.settings;
    for (const auto& [application, section, key, value] : c.settings) ts.store().save(application, section, key, value);
    // Without this the PDF of the previous case could satisfy the page count below. On the first
    // pass there is nothing to remove, which is not an error.
    std::filesystem::remove(ts.dir / "Job.pdf");
    reset();
    givePages(2);
    EXPECT_EQ(scan(), 2);
    EXPECT_FALSE(ts.state.job.filed);
    EXPECT_EQ(concludeJob(ts.state), 1);
    EXPECT_EQ(ts.state.job.pdfFile, (ts.dir / "Job.pdf").string());
    EXPECT_EQ(test::pdfPageCount(ts.dir / "Job.pdf"), 2);
  }
}

TEST(JobOutcome, SucceedsOnlyWithPagesItsOwnPdfACompleteBatchAndAFilingThatWorked) {
  test::TestState ts;
  const auto pdf = ts.dir / "Doc.pdf";
  {
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // case runs. It holds only a header line, yet rows with 3 pages succeed: the page count comes
    // from the record, not from the PDF.
    std::ofstream(pdf) << "%PDF-1.4\n";
  }
  // Every row with status 1 differs from "complete" in a single field, so each condition is shown
  // to fail the job on its own. The last three fields default to false and are left out where they
  // play no part.
  const struct {
    const char* name;
    std::int32_t pages;
    bool ownPdf;
    BatchEnd end;
    bool filingAsked;
    bool filed;
    std::int16_t status;
    bool textLayerAsked = false;
    bool textLayerMade = false;
    bool cancelledAfterScan = false;
  } cases[] = {
      {"complete", 3, true, BatchEnd::Complete, false, false, 0},
      {"filed", 3, true, BatchEnd::Complete, true, true, 0},
      {"no pages", 0, true, BatchEnd::Complete, false, false, 1},
      {"no PDF of its own", 3, false, BatchEnd::Complete, false, false, 1},
      {"device fault", 3, true, BatchEnd::DeviceFault, false, false, 1},
      {"stalled", 3, true, BatchEnd::Stalled, false, false, 1},
      {"cancelled", 3, true, BatchEnd::Cancelled, false, false, 1},
      {"filing failed", 3, true, BatchEnd::Complete, true, false, 1},
      {"text layer made", 3, true, BatchEnd::Complete, false, false, 0, true, true},
      {"text layer missing", 3, true, BatchEnd::Complete, false, false, 1, true, false},
      {"cancelled after the scan", 3, true, BatchEnd::Complete, false, false, 1, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts.presenter->shown.clear();
    ts.state.job = JobRecord{};
    ts.state.job.pagesSaved = c.pages;
    // Doc.pdf exists on disk in every case; without its name in the record the job has no PDF of
    // its own and fails.
    if (c.ownPdf) ts.state.job.pdfFile = pdf.string();
    ts.state.job.batchEnd = c.end;
    ts.state.job.filingAsked = c.filingAsked;
    ts.state.job.filed = c.filed;
    ts.state.job.textLayerAsked = c.textLayerAsked;
    ts.state.job.textLayerMade = c.textLayerMade;
    ts.state.job.cancelledAfterScan = c.cancelledAfterScan;
    EXPECT_EQ(concludeJob(ts.state), c.status);
    const auto lines = ts.logLines();
    ASSERT_FALSE(lines.empty());
    // The log grows across the cases, so only its last line belongs to this one.
    const std::string& line = lines.back();
    // Success is tested first, then cancelling by either route, which reports the page count;
    // other failures give the plain error text.
    const std::string expected = c.status == 0                     ? "\tScan completed successfully \tScanned pages = 3"
                                 : c.end == BatchEnd::Cancelled || c.cancelledAfterScan ? "\tScan cancelled after 3 pages"
                                                                : "\tScan error";
    EXPECT_EQ(line.substr(0, 2), c.status == 0 ? "0\t" : "1\t");
    // Keeps the subtraction below from wrapping around when the line is shorter than the expected
    // ending.
    ASSERT_GE(line.size(), expected.size());
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
  }
}

}  // namespace
}  // namespace autotallix
