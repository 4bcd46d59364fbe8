// Whole silent jobs on the real SANE control, against the scripted SANE back end: feeders and
// duplex units named as real back ends name them, faults in the middle of a batch and on its
// first page, stalls, a host's cancel, a chosen scanner that is gone, a library that hangs
// when it is shut down. Each job's pages, messages, status and filing are checked.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "acquisition/page_loop.hpp"
#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_selection.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "automation/scan_job.hpp"
#include "dialog/frm_scan.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "library/library_fixture.hpp"
#include "support/test_support.hpp"
#include "tiff_check.hpp"

namespace autotallix {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kSources = "flatbed:Document Table|feeder:ADF Back|duplex:ADF Duplex";

class ScriptedSane : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(out());
    ts.store().saveDefault("ShowMessages", "True");
    choose("scripted:feeder", "ADF Back");
    script("SCRIPTED_SOURCES", kSources);
    script("SCRIPTED_LOG", (ts.dir / "device.log").string());
  }
  void TearDown() override {
    for (const std::string& name : scripted_) ::unsetenv(name.c_str());
  }

  // The scripted device's behaviour for the jobs that follow (read when a job opens it).
  void script(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    scripted_.push_back(name);
  }
  void choose(const std::string& device, const std::string& source, const std::string& vendor = "Scripted",
              const std::string& model = "Feeder 1") {
    ts.store().saveDefault(scanner_key::Device, device);
    ts.store().saveDefault(scanner_key::Source, source);
    ts.store().saveDefault(scanner_key::Vendor, vendor);
    ts.store().saveDefault(scanner_key::Model, model);
  }
  // A new case of a table: no PDF, log or messages from the one before.
  void fresh() {
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    std::filesystem::remove(ts.dir / "AutoTallix.log");
    std::filesystem::remove(ts.dir / "device.log");
    ts.presenter->shown.clear();
  }

  std::int16_t job() { return fnScan(ts.state, out().string(), "Job", mode::Silent); }
  std::filesystem::path out() const { return ts.dir / "out"; }
  std::filesystem::path pdf() const { return out() / "Job.pdf"; }

  // "code message" for every line of the run log.
  Lines logged() const {
    Lines messages;
    for (const std::string& line : ts.logLines()) {
      const auto fields = test::split(line, '\t');
      std::string message = fields.at(4);
      for (std::size_t i = 5; i < fields.size(); ++i) message += "\t" + fields[i];
      messages.push_back(fields[0] + " " + message);
    }
    return messages;
  }
  Lines deviceLog() const {
    Lines lines = test::split(test::readFile(ts.dir / "device.log"), '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  Lines starts() const {
    Lines lines;
    for (const std::string& line : deviceLog()) {
      if (line.rfind("start ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  test::TestState ts;

 private:
  std::vector<std::string> scripted_;
};

std::string success(int pages) { return "0 Scan completed successfully \tScanned pages = " + std::to_string(pages); }

TEST_F(ScriptedSane, EveryFeederIsReadUntilItHasNoMoreDocuments) {
  const struct {
    const char* sources;
    const char* chosen;
    const char* duplex;  // the setting "Duplex"
    int pages;
    const char* scannedFrom;  // the source the pages came from
  } cases[] = {
      {kSources, "ADF Back", "0", 5, "ADF Back"},
      {"feeder:ADF Front|feeder:ADF Back|duplex:ADF Duplex", "ADF Front", "0", 5, "ADF Front"},
      {"flatbed:Document Table|feeder:adf", "adf", "0", 5, "adf"},
      {kSources, "ADF Back", "1", 10, "ADF Duplex"},
      // Duplex is a feeder's: the chosen flatbed is the source scanned.
      {"flatbed:FlatBed|duplex:Duplex", "FlatBed", "1", 1, "FlatBed"},
      {"duplex:ADF Duplex|feeder:ADF Front", "ADF Duplex", "0", 5, "ADF Front"},
      {"flatbed:Flatbed|feeder:ADF - Single-sided|duplex:ADF - Double-sided", "ADF - Single-sided", "1", 10,
       "ADF - Double-sided"},
      {"flatbed:Flatbed|feeder:Automatic Document Feeder(left aligned)|"
       "duplex:Automatic Document Feeder(left aligned,Duplex)|feeder:Automatic Document Feeder(centrally aligned)|"
       "duplex:Automatic Document Feeder(centrally aligned,Duplex)",
       "Automatic Document Feeder(centrally aligned)", "1", 10, "Automatic Document Feeder(centrally aligned,Duplex)"},
      // A flatbed never runs out of paper: one page an acquisition.
      {kSources, "Document Table", "0", 1, "Document Table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + " duplex " + c.duplex);
    fresh();
    script("SCRIPTED_SOURCES", c.sources);
    choose("scripted:feeder", c.chosen);
    ts.store().saveDefault("Duplex", c.duplex);
    EXPECT_EQ(job(), 0);
    EXPECT_EQ(test::pdfPageCount(pdf()), c.pages);
    EXPECT_EQ(logged(), Lines{success(c.pages)});
    const Lines started = starts();
    ASSERT_EQ(started.size(), static_cast<std::size_t>(c.pages + (c.pages > 1 ? 1 : 0)));  // + the empty feeder
    EXPECT_EQ(started[0], std::string("start 1 ") + c.scannedFrom + " Lineart");
  }
}

TEST_F(ScriptedSane, ModesAreFoundByTheirWords) {
  const struct {
    const char* modes;
    std::int32_t pixelType;
    const char* used;
    int bits;
  } cases[] = {
      {"gray:Grayscale|lineart:Binary|color:24bit Color", 0, "Binary", 1},
      {"lineart:Black & White|gray:True Gray|color:Color Lineart|color:Colour", 1, "True Gray", 8},
      {"lineart:Line Art|gray:Gray|color:Color Lineart|color:RGB", 2, "RGB", 8},
      {"lineart:Lineart|gray:Gray", 0, "Lineart", 1},
  };
  script("SCRIPTED_SHEETS", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modes);
    fresh();
    script("SCRIPTED_MODES", c.modes);
    ts.store().saveDefault("PixelType", std::to_string(c.pixelType));
    ts.state.makePdfToolkit = [] { return std::unique_ptr<PdfToolkit>(); };  // keep the TIFF to read it
    job();
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_EQ(starts()[0], std::string("start 1 ADF Back ") + c.used);
    const auto pages = test::tiffPages(out() / "Job.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bitsPerSample, c.bits);
  }
}

TEST_F(ScriptedSane, TheSelectionTellsDuplexByTheSourceNames) {
  class Pick : public ScannerChooser {
   public:
    std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>&, const ScannerChoice&) override {
      return ScannerChoice{"scripted:feeder", "ADF Back"};
    }
  };
  ts.state.chooser = std::make_shared<Pick>();
  for (const auto& [sources, capability] : {std::pair{kSources, "1"}, std::pair{"flatbed:Flatbed|feeder:ADF Front", "0"},
                                           std::pair{"feeder:Automatic Document Feeder(left aligned,Duplex)", "1"}}) {
    SCOPED_TRACE(sources);
    script("SCRIPTED_SOURCES", sources);
    SimpleScanForm form(std::make_unique<SaneScannerControl>(ts.state));
    fnSelectScanner(ts.state, form);
    EXPECT_EQ(ts.store().getDefault("DuplexCapability"), capability);
    EXPECT_EQ(form.scannerCaption, "Scripted Feeder 1");
  }
}

// Filing is asked for in every fault case below: an incomplete document must not be filed.
class ScriptedSaneFiling : public ScriptedSane {
 protected:
  void SetUp() override {
    ScriptedSane::SetUp();
    library = std::make_unique<test::TestLibrary>(ts, test::LibraryKind::Embedded);
    ts.store().saveDefault("AddToApplication", "1");
    ts.store().saveDefault("AddToTallix", "1");
  }
  std::int64_t filed() {
    auto& db = library->check();
    const auto row = db.firstRow("SELECT COUNT(*) FROM " + db.quoteIdentifier("in letters"), {});
    return row ? std::get<std::int64_t>((*row)[0]) : -1;
  }
  std::unique_ptr<test::TestLibrary> library;
};

TEST_F(ScriptedSaneFiling, ADeviceFaultMidBatchKeepsThePagesAndFilesNothing) {
  const struct {
    const char* fault;
    int pages;
    const char* report;  // null: a normal end
  } cases[] = {
      {"JAMMED@3", 2, "Document feeder jammed"},
      {"COVER_OPEN@2", 1, "Scanner cover is open"},
      {"IO_ERROR@4:read", 3, "Error during device I/O"},
      {"VANISH@3", 2, "Error during device I/O"},
      {"NO_DOCS@3", 2, nullptr},  // the feeder says it is empty: the normal end of a batch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fresh();
    script("SCRIPTED_FAULT", c.fault);
    const std::int64_t before = filed();
    if (c.report == nullptr) {
      EXPECT_EQ(job(), 0);
      EXPECT_EQ(logged(), Lines{success(c.pages)});
      EXPECT_EQ(filed(), before + 1);
    } else {
      EXPECT_EQ(job(), 1);
      const std::string pages = std::to_string(c.pages) + (c.pages == 1 ? " page" : " pages");
      EXPECT_EQ(logged(), (Lines{"9 The scanner stopped after " + pages + ": " + c.report, "1 Scan error"}));
      EXPECT_EQ(filed(), before);
      EXPECT_EQ(ts.state.job.deviceReport, c.report);
      EXPECT_EQ(ts.state.job.batchEnd, BatchEnd::DeviceFault);
    }
    // Nothing lost: the pages delivered are the PDF, in their order.
    EXPECT_EQ(test::pdfPageCount(pdf()), c.pages);
    EXPECT_FALSE(std::filesystem::exists(out() / "Job.tif"));
  }
}

// The page loop on its own: a device error halfway through a page ends the stream, the pages
// delivered before it stay in the TIFF, and the status the device gave is the one reported.
TEST_F(ScriptedSane, ADeviceErrorEndsTheStreamAndKeepsThePagesDelivered) {
  const struct {
    const char* fault;
    int after;
    SANE_Status seen;
    const char* report;
  } cases[] = {{"JAMMED@4:read", 3, SANE_STATUS_JAMMED, "Document feeder jammed"},
               {"COVER_OPEN@3:read", 2, SANE_STATUS_COVER_OPEN, "Scanner cover is open"},
               {"IO_ERROR@7:read", 6, SANE_STATUS_IO_ERROR, "Error during device I/O"}};
  script("SCRIPTED_SHEETS", "10");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fresh();
    script("SCRIPTED_FAULT", c.fault);
    ts.state.job = JobRecord{};
    auto control = std::make_unique<SaneScannerControl>(ts.state);
    SaneScannerControl* scanner = control.get();
    SimpleScanForm form(std::move(control));
    ts.state.g_strPath = out().string();
    ts.state.g_strFileName = "Job";
    EXPECT_EQ(fnScanPages(ts.state, form, false, 100, pixel::BlackWhite, 100, false, false), c.after);
    EXPECT_EQ(test::tiffPages(out() / "Job.tif").size(), static_cast<std::size_t>(c.after));
    EXPECT_EQ(scanner->lastStatus(), c.seen);
    EXPECT_EQ(ts.state.job.batchEnd, BatchEnd::DeviceFault);
    EXPECT_EQ(ts.state.job.deviceReport, c.report);
    EXPECT_EQ(logged().back(), "9 The scanner stopped after " + std::to_string(c.after) + " pages: " + c.report);
  }
}

TEST_F(ScriptedSaneFiling, AStalledDeviceIsCancelledAndTheJobEnds) {
  ts.store().saveDefault(scanner_key::ScanTimeout, "1");
  const struct {
    const char* fault;
    int pages;
  } cases[] = {{"BLOCK@2:read", 1}, {"ZEROS@3:read", 2}, {"BLOCK@1:start", 0}, {"ZEROS@1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fresh();
    script("SCRIPTED_FAULT", c.fault);
    EXPECT_EQ(job(), 1);
    EXPECT_EQ(ts.state.job.batchEnd, BatchEnd::Stalled);
    if (c.pages == 0) {
      EXPECT_EQ(logged(), (Lines{"9 The scanner reported: nothing received for 1 second", "1 Scanner not found",
                                 "1 Scan error"}));
      EXPECT_FALSE(std::filesystem::exists(pdf()));
    } else {
      const std::string pages = std::to_string(c.pages) + (c.pages == 1 ? " page" : " pages");
      EXPECT_EQ(logged(), (Lines{"9 The scanner stopped after " + pages + ": nothing received for 1 second",
                                 "1 Scan error"}));
      EXPECT_EQ(test::pdfPageCount(pdf()), c.pages);
    }
    EXPECT_EQ(filed(), 0);
    const Lines calls = deviceLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cancel"), calls.end());
  }
}

// A back end that hangs in a call, deaf to sane_cancel: the job gives the device up after the
// stall limit, keeps the pages it has, and files nothing; a job started while the call still
// hangs ends too; once the call has returned, the next job scans as usual.
TEST_F(ScriptedSaneFiling, ABackEndThatHangsInACallIsGivenUpAndTheJobEnds) {
  const struct {
    const char* hang;
    bool byModel;  // the scanner is chosen by vendor and model only, so the list is asked for
    int pages;
  } cases[] = {
      {"init", false, 0},   {"open", false, 0},         {"devices", true, 0},  {"descriptor", false, 0},
      {"option", false, 0}, {"parameters@2", false, 1}, {"start@3", false, 2}, {"read@2", false, 1},
  };
  const std::filesystem::path release = ts.dir / "release";
  const auto ended = [](std::future<std::int16_t>& job) {
    return job.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  };
  const auto guarded = [&] {
    try {
      return job();
    } catch (const RuntimeError& error) {
      // Refused while the library still waits on the call: said so, in time.
      EXPECT_NE(error.description().find("has not ended"), std::string::npos) << error.description();
      return std::int16_t{-1};
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hang);
    fresh();
    std::filesystem::remove(release);
    ts.store().saveDefault(scanner_key::ScanTimeout, "1");
    if (c.byModel) choose("", "ADF Back");
    script("SCRIPTED_HANG", c.hang);
    script("SCRIPTED_RELEASE", release.string());
    const std::int64_t before = filed();

    const auto began = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] { return job(); });
    ASSERT_TRUE(ended(first));
    // The call is given up after the limit (twice that for a watched start or read); the rest
    // is the job's own work.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(ts.state.job.batchEnd, BatchEnd::Stalled);
    if (c.pages == 0) {
      EXPECT_EQ(logged(), (Lines{"9 The scanner reported: no answer within 1 second", "1 Scanner not found",
                                 "1 Scan error"}));
      EXPECT_FALSE(std::filesystem::exists(pdf()));
    } else {
      const std::string pages = std::to_string(c.pages) + (c.pages == 1 ? " page" : " pages");
      EXPECT_EQ(logged(), (Lines{"9 The scanner stopped after " + pages + ": no answer within 1 second", "1 Scan error"}));
      EXPECT_EQ(test::pdfPageCount(pdf()), c.pages);
    }
    EXPECT_EQ(filed(), before);

    fresh();
    auto second = std::async(std::launch::async, guarded);
    ASSERT_TRUE(ended(second));
    EXPECT_NE(second.get(), 0);
    EXPECT_EQ(filed(), before);

    // Released, the hung calls return; the next job waits for them (the limit is generous)
    // and works on a fresh device.
    fresh();
    std::ofstream{release};
    ::unsetenv("SCRIPTED_HANG");
    ts.store().saveDefault(scanner_key::ScanTimeout, "60");
    auto third = std::async(std::launch::async, [&] { return job(); });
    ASSERT_TRUE(ended(third));
    EXPECT_EQ(third.get(), 0);
    EXPECT_EQ(logged(), Lines{success(5)});
    EXPECT_EQ(filed(), before + 1);
    choose("scripted:feeder", "ADF Back");
  }
}

TEST_F(ScriptedSaneFiling, AHostCancelEndsAJobThatWouldWaitForEver) {
  ts.store().saveDefault(scanner_key::ScanTimeout, "0");
  script("SCRIPTED_FAULT", "BLOCK@3:read");
  // The host's cancel comes from another thread once the device hangs on the third page: the
  // state's flag is all a host can reach, and it must end the wait on the device.
  auto cancelling = std::async(std::launch::async, [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const Lines calls = deviceLog();
      if (std::find(calls.begin(), calls.end(), "read blocks") != calls.end()) {
        ts.state.cancelRequested = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  });
  EXPECT_EQ(job(), 1);
  ASSERT_TRUE(cancelling.get());
  EXPECT_EQ(ts.state.job.batchEnd, BatchEnd::Cancelled);
  EXPECT_EQ(logged(), Lines{"1 Scan cancelled after 2 pages"});
  EXPECT_EQ(test::pdfPageCount(pdf()), 2);
  EXPECT_EQ(filed(), 0);
}

TEST_F(ScriptedSane, CancelFromAnotherThreadEndsAReadThatBlocks) {
  ts.store().saveDefault(scanner_key::ScanTimeout, "0");
  script("SCRIPTED_FAULT", "BLOCK@2:read");
  SaneScannerControl scanner(ts.state);
  ASSERT_TRUE(scanner.NegotiateCapability(cap::XResolution, 50));
  ASSERT_TRUE(scanner.ScanPage(false));
  std::thread host([&] {
    for (int i = 0; i < 60000; ++i) {
      const Lines calls = deviceLog();
      if (std::find(calls.begin(), calls.end(), "read blocks") != calls.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    scanner.cancel();
  });
  EXPECT_FALSE(scanner.ScanPage(false));
  host.join();
  EXPECT_EQ(scanner.batchEnd(), BatchEnd::Cancelled);
  EXPECT_EQ(scanner.deviceReport(), "Operation was canceled");  // SANE's own spelling
  EXPECT_FALSE(scanner.ScanPage(false));  // the request holds until the source is closed
  scanner.CloseSource();
  EXPECT_TRUE(scanner.ScanPage(false));   // a new acquisition: page 3 of the device
}

TEST_F(ScriptedSane, APageReadInFullIsKeptWhenTheNextOptionReadFails) {
  script("SCRIPTED_FAULT", "OPTION@2");
  EXPECT_EQ(job(), 0);
  EXPECT_EQ(test::pdfPageCount(pdf()), 5);
  EXPECT_EQ(logged(), Lines{success(5)});
}

TEST_F(ScriptedSane, AFaultOnTheFirstPageSaysWhatTheDeviceReported) {
  const struct {
    const char* variable;
    const char* value;
    const char* report;  // null: no report, only "Scanner not found"
  } cases[] = {
      {"SCRIPTED_FAULT", "JAMMED@1", "Document feeder jammed"},
      {"SCRIPTED_FAULT", "COVER_OPEN@1", "Scanner cover is open"},
      {"SCRIPTED_FAULT", "IO_ERROR@1:read", "Error during device I/O"},
      {"SCRIPTED_OPEN", "DEVICE_BUSY", "cannot open \"scripted:feeder\": Device busy"},
      {"SCRIPTED_OPEN", "IO_ERROR", "cannot open \"scripted:feeder\": Error during device I/O"},
      {"SCRIPTED_SHEETS", "0", nullptr},  // an empty feeder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fresh();
    script(c.variable, c.value);
    EXPECT_EQ(job(), 1);
    Lines expected = {"1 Scanner not found", "1 Scan error"};
    if (c.report != nullptr) expected.insert(expected.begin(), std::string("9 The scanner reported: ") + c.report);
    EXPECT_EQ(logged(), expected);
    EXPECT_FALSE(std::filesystem::exists(out() / "Job.tif"));
    EXPECT_FALSE(std::filesystem::exists(pdf()));
    ::unsetenv(c.variable);
  }
}

TEST_F(ScriptedSane, AChosenScannerThatIsAbsentIsNotReplacedByAnother) {
  const struct {
    const char* name;
    const char* devices;
    const char* device;  // the kept choice
    const char* vendor;
    const char* model;
    std::int16_t status;
    const char* opened;  // the device the job scanned from, or null
    int pages;
  } cases[] = {
      {"unplugged", "other|Acme|Other 2", "scripted:feeder", "Scripted", "Feeder 1", 1, nullptr, 0},
      {"unplugged, no vendor kept", "other|Acme|Other 2", "scripted:feeder", "", "", 1, nullptr, 0},
      {"on another port", "other|Acme|Other 2;port2|Scripted|Feeder 1", "scripted:port1", "Scripted", "Feeder 1", 0,
       "open port2", 5},
      // The first device found stands in, on its own source: the flatbed.
      {"none chosen", "other|Acme|Other 2", "", "", "", 0, "open other", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    script("SCRIPTED_DEVICES", c.devices);
    choose(c.device, "ADF Back", c.vendor, c.model);
    EXPECT_EQ(job(), c.status);
    const Lines calls = deviceLog();
    if (c.opened == nullptr) {
      EXPECT_EQ(logged(), (Lines{"1 Scanner not found", "1 Scan error"}));
      EXPECT_TRUE(starts().empty());
    } else {
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.opened), calls.end());
      EXPECT_EQ(test::pdfPageCount(pdf()), c.pages);
    }
  }
}

TEST_F(ScriptedSane, ALibraryThatHangsAtShutDownDoesNotHoldTheJob) {
  ts.store().saveDefault(scanner_key::ScanTimeout, "1");
  script("SCRIPTED_EXIT", "BLOCK");
  // The job, and the form's unloading with it, end although sane_exit never returns.
  auto status = std::async(std::launch::async, [&] { return job(); });
  ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
  EXPECT_EQ(logged(), Lines{success(5)});
  EXPECT_EQ(deviceLog().back(), "exit");
  // The library is still shutting down: a new job is refused in time, not blocked.
  try {
    job();
    ADD_FAILURE() << "a job started on a library that is still shutting down";
  } catch (const RuntimeError& error) {
    EXPECT_NE(error.description().find("shut-down has not ended"), std::string::npos) << error.description();
  }
}

TEST_F(ScriptedSane, ADeviceThatHangsInItsCloseDoesNotHoldTheJob) {
  ts.store().saveDefault(scanner_key::ScanTimeout, "1");
  script("SCRIPTED_CLOSE", "BLOCK");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    fresh();
    auto status = std::async(std::launch::async, [&] { return job(); });
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    EXPECT_EQ(test::pdfPageCount(pdf()), 5);
    // The hung close keeps the library up: the next job opens the device anew.
    EXPECT_EQ(deviceLog().back(), "close");
  }
}

// A cancel that never returns once the feeder is empty: every page is in, so the job succeeds,
// in time; the next job opens the device anew.
TEST_F(ScriptedSaneFiling, ACancelThatNeverReturnsAfterTheLastPageDoesNotHoldTheJob) {
  ts.store().saveDefault(scanner_key::ScanTimeout, "1");
  script("SCRIPTED_HANG", "cancel");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    fresh();
    const auto began = std::chrono::steady_clock::now();
    auto status = std::async(std::launch::async, [&] { return job(); });
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    EXPECT_EQ(status.get(), 0);
    EXPECT_EQ(logged(), Lines{success(5)});
    EXPECT_EQ(test::pdfPageCount(pdf()), 5);
    EXPECT_EQ(filed(), round);
    const Lines calls = deviceLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "hang cancel"), calls.end());
  }
}

TEST(ScriptedSaneCli, AScanEndsWithItsStatusWhenTheLibraryHangsAtShutDown) {
  test::TempDir dir;
  const std::string cli = "AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' " AUTOTALLIX_CLI;
  ASSERT_EQ(test::run(cli + " settings set AutoTallix Defaults AppPath '" + dir.str() + "'"), 0);
  ASSERT_EQ(test::run(cli + " settings set AutoTallix Defaults ScanTimeout 1"), 0);
  ASSERT_EQ(test::run(cli + " select-scanner scripted:feeder --source ADF >/dev/null"), 0);
  std::string output;
  EXPECT_EQ(test::run("SCRIPTED_EXIT=BLOCK timeout 60 env " + cli + " scan '" + dir.str() + "' Doc 2>/dev/null", &output), 0);
  EXPECT_EQ(test::pdfPageCount(dir / "Doc.pdf"), 5);
}

// The command line refuses a folder or a name that cannot be a scan's before the scanner is
// opened: the back end is not even asked for its devices. A relative folder is named as the
// absolute one it is.
TEST(ScriptedSaneCli, BadFoldersAndNamesAreRefusedBeforeTheScannerIsOpened) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  std::ofstream(dir / "a-file") << "not a folder";
  const std::string log = (dir / "backend.log").string();
  const std::string cli = "cd '" + dir.str() + "' && SCRIPTED_LOG='" + log + "' AUTOTALLIX_SETTINGS='" +
                          (dir / "settings.db").string() + "' " AUTOTALLIX_CLI;
  ASSERT_EQ(test::run(cli + " settings set AutoTallix Defaults AppPath '" + dir.str() + "'"), 0);
  ASSERT_EQ(test::run(cli + " select-scanner scripted:feeder --source ADF >/dev/null"), 0);
  struct Case {
    std::string folder;
    std::string name;
    int number;
  };
  const Case cases[] = {
      {"", "Doc", 5},      {"out", "", 5},        {"out", "a/b", 5}, {"out", "..", 5},
      {"out", ".", 5},     {"missing", "Doc", 76}, {"a-file", "Doc", 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("DIR \"" + c.folder + "\" NAME \"" + c.name + "\"");
    std::filesystem::remove(log);
    std::string output;
    EXPECT_EQ(test::run(cli + " scan '" + c.folder + "' '" + c.name + "' 2>&1", &output), 2);
    EXPECT_EQ(output.rfind("error " + std::to_string(c.number) + ": ", 0), 0u) << output;
    EXPECT_FALSE(std::filesystem::exists(log)) << test::readFile(log);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "Doc.tif"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / ".pdf"));

  std::string output;
  ASSERT_EQ(test::run(cli + " scan out Doc 2>/dev/null", &output), 0);
  EXPECT_EQ(output, (dir / "out" / "Doc.pdf").string() + "\n");
  EXPECT_NE(test::readFile(log).find("start 1 "), std::string::npos) << test::readFile(log);
}

}  // namespace
}  // namespace autotallix
