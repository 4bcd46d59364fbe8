// No scanner at all: SANE configured with no backend.
#include <gtest/gtest.h>

#include "acquisition/page_loop.hpp"
#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_selection.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "automation/scan_job.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

TEST(NoDevice, ThePageLoopSaysScannerNotFoundAndWritesNoTiff) {
  test::TestState ts;
  SimpleScanForm form(std::make_unique<SaneScannerControl>(ts.state));
  ts.state.g_strPath = ts.dir.str();
  ts.state.g_strFileName = "Job";
  // No page comes in, so the result is 0, and the missing scanner shows up as a log line rather
  // than as an exception.
  EXPECT_EQ(fnScanPages(ts.state, form, false, 300, pixel::BlackWhite, 100, false, false), 0);
  EXPECT_FALSE(std::filesystem::exists(ts.dir / "Job.tif"));
  EXPECT_EQ(form.mousePointer, pointer::Default);
  const auto lines = ts.logLines();
  ASSERT_EQ(lines.size(), 1u);
  // A log line has five tab-separated fields, the message number first and its text last.
  const auto fields = test::split(lines[0], '\t');
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[4], "Scanner not found");
}

TEST(NoDevice, TheScanJobThenReportsScanError) {
  test::TestState ts;
  ts.store().saveDefault("ShowMessages", "True");
  // The job returns a status, not a page count: 1 here, where the page loop gives 0 for the same
  // absent scanner.
  EXPECT_EQ(fnScan(ts.state, ts.dir.str(), "Job", mode::Silent), 1);
  // The cause comes first and the job's own verdict second, in the log as on screen.
  ASSERT_EQ(ts.presenter->shown.size(), 2u);
  EXPECT_EQ(ts.presenter->shown[0].message, "Scanner not found");
  EXPECT_EQ(ts.presenter->shown[0].style, 48);
  EXPECT_EQ(ts.presenter->shown[1].message, "Scan error");
  const auto lines = ts.logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(test::split(lines[1], '\t')[4], "Scan error");
  EXPECT_FALSE(std::filesystem::exists(ts.dir / "Job.tif"));
}

TEST(NoDevice, SelectionLeavesDuplexOffAndNoProductName) {
  test::TestState ts;
  SimpleScanForm form(std::make_unique<SaneScannerControl>(ts.state));
  // Stale values are planted first, so the empty and zero results below show that the selection
  // cleared them.
  form.scannerCaption = "Scanner Name";
  form.duplexCapabilityValue = 1;
  form.duplex = 1;
  fnSelectScanner(ts.state, form);
  EXPECT_EQ(form.scannerCaption, "");
  EXPECT_EQ(form.duplexCapability(), 0);
  EXPECT_FALSE(form.duplexEnabled);
  EXPECT_EQ(form.duplex, 0);
  EXPECT_EQ(ts.store().getDefault("DuplexCapability"), "0");
  EXPECT_EQ(form.mousePointer, pointer::Default);
}

TEST(NoDevice, TheCliListsNoScanners) {
  test::TempDir dir;
  std::string output;
  const std::string env = "AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' ";
  // Standard error is merged in, so a stray warning would break the exact comparison too. An empty
  // list is a success, exit code 0, while selecting an absent device gives 2.
  EXPECT_EQ(test::run(env + AUTOTALLIX_CLI " devices 2>&1", &output), 0);
  EXPECT_EQ(output, "No scanners found.\n");
  EXPECT_EQ(test::run(env + AUTOTALLIX_CLI " select-scanner test:0 2>&1", &output), 2);
  EXPECT_NE(output.find("No scanner \"test:0\" found"), std::string::npos) << output;
}

}  // namespace
}  // namespace autotallix
