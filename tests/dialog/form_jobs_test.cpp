// The form in the jobs that create it: a silent job creates and unloads it without loading
// Qt; a setup job where no display can be used fails with a clear error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "acquisition/sane_scanner_control.hpp"
#include "automation/scan_job.hpp"
#include "dialog/presenters.hpp"
#include "messages/message_presenter.hpp"
#include "form_fixture.hpp"

namespace autotallix::test {
namespace {

bool qtIsMapped() { return readFile("/proc/self/maps").find("libQt6") != std::string::npos; }

void useScriptedScanner(FormFixture& f) {
  auto script = f.script;
  f.state.makeScanner = [script] { return std::make_unique<ScriptedScanner>(script); };
}

TEST(FormJobsTest, ASilentJobCreatesAndUnloadsTheFormWithoutLoadingQt) {
  // A host with a display: the message presenter is the Qt one, loaded only to show a box.
  ::setenv("DISPLAY", ":97", 1);
  FormFixture f;
  useScriptedScanner(f);
  f.state.presenter = nullptr;
  f.store({{"", "AddToApplication", "0"}, {"", "AddToTallix", "True"}, {"", "APPPATH", f.dir.str()}});

  const std::int16_t status = fnScan(f.state, f.dir.str(), "Letter", mode::Silent);

  EXPECT_EQ(status, 1);  // the scripted scanner gives no page
  EXPECT_EQ(f.state.form, nullptr) << "unloaded at the end of the job";
  EXPECT_EQ(f.script->calls.front(), "Initialize");
  EXPECT_EQ(f.keys()["StampText"], "Auto Tallix");
  EXPECT_EQ(f.keys()["AddToTallix"], "0") << "the form's creation corrected the stale key";
  EXPECT_FALSE(qtIsMapped());
}

void expectNoDisplayError(FormFixture& f) {
  try {
    fnScan(f.state, "NA", "SetupTest", mode::Setup);
    ADD_FAILURE() << "the dialog was shown";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::NoDisplay);
    EXPECT_NE(error.description().find("display"), std::string::npos) << error.description();
  }
  EXPECT_EQ(f.state.form, nullptr);
  EXPECT_FALSE(f.state.setupRunning);
  // The creation ran all the same and wrote what it writes.
  EXPECT_EQ(f.keys()["StampText"], "Auto Tallix");
}

TEST(FormJobsTest, SetupWhereNoDisplayIsNamedFailsClearlyWithoutLoadingQt) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  FormFixture f;
  useScriptedScanner(f);
  expectNoDisplayError(f);
  EXPECT_FALSE(qtIsMapped());
}

TEST(FormJobsTest, SetupWhereTheNamedDisplayCannotBeReachedFailsClearly) {
  ::setenv("DISPLAY", ":97", 1);  // no X server there
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  FormFixture f;
  useScriptedScanner(f);
  expectNoDisplayError(f);
}

TEST(FormJobsTest, OffscreenShowsNoWindowThatNobodyCouldClose) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("AUTOTALLIX_QT_OFFSCREEN");
  FormFixture f;
  useScriptedScanner(f);
  expectNoDisplayError(f);
  testing::internal::CaptureStderr();
  makeMessagePresenter()->show("Scan error", 16, "Auto Tallix");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Scan error"), std::string::npos);
}

TEST(FormJobsTest, AMissingViewModuleIsNamedAndBoxesGoToTheTerminal) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("AUTOTALLIX_QT_MODULE", "/nonexistent/libautotallix_qt.so", 1);
  FormFixture f;
  useScriptedScanner(f);
  try {
    fnScan(f.state, "NA", "SetupTest", mode::Setup);
    ADD_FAILURE() << "the dialog was shown";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::NoDisplay);
    EXPECT_NE(error.description().find("/nonexistent/libautotallix_qt.so"), std::string::npos)
        << error.description();
  }
  EXPECT_EQ(f.state.form, nullptr);
  // A box falls back to standard error instead of failing.
  testing::internal::CaptureStderr();
  makeMessagePresenter()->show("Scan error", 16, "Auto Tallix");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Scan error"), std::string::npos);
}

TEST(FormJobsTest, SetupWhoseFormCannotBeCreatedPassesTheErrorOn) {
  FormFixture f;
  useScriptedScanner(f);
  f.store({{"", "DPI", "6"}});
  try {
    fnScan(f.state, "NA", "SetupTest", mode::Setup);
    ADD_FAILURE() << "the form was created";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), kInvalidPropertyValue);
  }
  EXPECT_EQ(f.state.form, nullptr);
}

}  // namespace
}  // namespace autotallix::test

namespace autotallix::test {
namespace {

// With no scanner at all (SANE finds none) the form says so, and a test scan says why it did
// nothing in the status line, also with "Show Messages" off, where no box does.
TEST(FormJobsTest, WithoutAnyScannerTheLabelAndTheStatusLineSaySo) {
  FormFixture f;
  f.store({{"", "APPPATH", f.dir.str()}, {"", "ShowMessages", "0"}});
  f.state.makeScanner = [&f] { return std::make_unique<SaneScannerControl>(f.state); };
  f.state.g_strPath = f.dir.str();
  f.state.g_strFileName = "SetupTest";
  f.state.form = std::make_shared<FrmScan>(f.state, f.state.makeScanner(), [&f] {
    return fnScan(f.state, f.state.g_strPath, f.state.g_strFileName, mode::TestScan);
  });
  FrmScan& form = *f.state.form;
  EXPECT_EQ(form.lblScanner.caption, "No scanner found");
  EXPECT_EQ(form.scannerWhere(), "");

  EXPECT_TRUE(form.perform([&] { form.btScan_Click(); }));
  EXPECT_TRUE(f.presenter->shown.empty()) << "no box with \"Show Messages\" off";
  EXPECT_EQ(form.lblStatus.caption, "Test scan failed: Scanner not found; Scan error");
  f.state.form.reset();
}

TEST(QtViewModuleTest, OffersOneEntryPointAndCarriesNoCopyOfTheComponent) {
  const std::string module = AUTOTALLIX_QT_MODULE_FILE;
  if (module.empty()) GTEST_SKIP() << "built without the Qt view";
  std::string exported;
  ASSERT_EQ(run("nm -D --defined-only '" + module + "' | awk '$2 == \"T\" {print $3}'", &exported), 0);
  EXPECT_EQ(exported, "autotallix_qt_view\n");
  std::string symbols;
  ASSERT_EQ(run("nm -C '" + module + "'", &symbols), 0);
  for (const char* part : {"fnScan", "SettingsStore", "FrmScan::", "fnShowMessage"}) {
    EXPECT_EQ(symbols.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace autotallix::test
