// The page loop on a scripted source: the order of its calls, its two error regimes and the
// failing save. What becomes of the TIFF is the job road's (tests/job).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "acquisition/page_loop.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "job/job_outcome.hpp"
#include "scripted_scanner.hpp"
#include "support/test_support.hpp"
#include "tiff_check.hpp"

namespace autotallix {
namespace {

class RecordingForm : public SimpleScanForm {
 public:
  using SimpleScanForm::SimpleScanForm;
  void setMousePointer(int value) override {
    pointers.push_back(value);
    SimpleScanForm::setMousePointer(value);
  }
  std::vector<int> pointers;
};

class PageLoop : public ::testing::Test {
 protected:
  PageLoop() {
    auto control = std::make_unique<test::ScriptedScanner>();
    scanner = control.get();
    form = std::make_unique<RecordingForm>(std::move(control));
    ts.state.g_strPath = ts.dir.str();
    ts.state.g_strFileName = "Job";
    ts.store().saveDefault("ShowMessages", "True");
  }
  void givePages(int count, std::uint64_t acquisition = 7) {
    for (int i = 0; i < count; ++i) scanner->pages.push_back(test::blackWhitePage(acquisition));
  }
  std::int32_t scan(bool duplex = false) {
    return fnScanPages(ts.state, *form, false, 300, pixel::BlackWhite, 100, duplex, false);
  }
  std::filesystem::path tiff() const { return ts.dir / "Job.tif"; }

  test::TestState ts;
  test::ScriptedScanner* scanner = nullptr;
  std::unique_ptr<RecordingForm> form;
};

TEST_F(PageLoop, NegotiatesScansAndClosesInOrder) {
  for (bool supported : {true, false}) {
    SCOPED_TRACE(supported);
    scanner->calls.clear();
    scanner->duplexSupported = supported;
    givePages(3, supported ? 1 : 2);
    form->pointers.clear();
    EXPECT_EQ(scan(true), 3);
    std::vector<std::string> expected = {"MaxPages 100",   "Negotiate 257 0", "Negotiate 257 0", "Negotiate 4376 300",
                                         "Negotiate 4377 300", "Get 4114"};
    // Duplex is negotiated only where the source supports it.
    if (supported) expected.push_back("Negotiate 4115 true");
    for (const char* call : {"Negotiate 33026 frame 0 0 8.3 11.8", "TransferMode 0", "ScanPage 0", "ScanPage 0",
                             "ScanPage 0", "ScanPage 0", "CloseSource"}) {
      expected.push_back(call);
    }
    EXPECT_EQ(scanner->calls, expected);
    EXPECT_EQ(form->pointers, (std::vector<int>{pointer::Hourglass, pointer::Default}));
    // The loop leaves the TIFF with its pages; converting it is the job road's.
    EXPECT_EQ(test::tiffPages(tiff()).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(ts.dir / "Job.pdf"));
    std::filesystem::remove(tiff());
  }
  EXPECT_TRUE(ts.presenter->shown.empty());
}

TEST_F(PageLoop, ASourceRefusingThePixelTypeIsNoScanner) {
  scanner->takesPixelType = false;
  givePages(2);
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(scanner->calls, (std::vector<std::string>{"MaxPages 100", "Negotiate 257 0", "CloseSource"}));
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message, "Scanner not found");
  EXPECT_EQ(ts.presenter->shown[0].style, 48);
  EXPECT_EQ(ts.presenter->shown[0].caption, "Auto Tallix");
  EXPECT_EQ(test::split(ts.logLines().at(0), '\t')[0], "1");
  EXPECT_FALSE(std::filesystem::exists(tiff()));
  EXPECT_EQ(form->mousePointer, pointer::Default);
}

TEST_F(PageLoop, AFailingSaveLeavesThatPageOutAndGoesOn) {
  givePages(1);
  auto broken = test::blackWhitePage(7);
  broken->width = 0;  // nothing to save
  scanner->pages.push_back(broken);
  givePages(2);
  std::vector<int> progress;
  ts.state.onProgress = [&](const JobProgress& p) { progress.push_back(p.done); };
  EXPECT_EQ(scan(), 3);
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message, "fnSaveScan  The page to save holds no image 5");
  EXPECT_EQ(ts.presenter->shown[0].style, 16);
  EXPECT_EQ(test::split(ts.logLines().at(0), '\t')[0], "9");
  EXPECT_EQ(test::tiffPages(tiff()).size(), 3u);
}

TEST_F(PageLoop, TheSaveMessageShowsTheNumberWithItsSignPosition) {
  const std::filesystem::path missing = ts.dir / "no-such-folder";
  givePages(1);
  ts.state.g_strPath = missing.string();
  EXPECT_EQ(scan(), 0);
  ASSERT_GE(ts.presenter->shown.size(), 1u);
  const std::string& message = ts.presenter->shown[0].message;
  EXPECT_EQ(message.rfind("fnSaveScan  Unable to create a file beside \"" + missing.string() + "/Job.tif\"", 0), 0u)
      << message;
  EXPECT_EQ(message.substr(message.size() - 3), " 53") << message;
  // The job keeps the listed text for the log, and for a person the file and the reason, without
  // the handler's name.
  ASSERT_FALSE(ts.state.job.messages.empty());
  const Message& kept = ts.state.job.messages.front();
  EXPECT_EQ(kept.code, 9);
  EXPECT_EQ(kept.text, message);
  EXPECT_EQ(kept.detail, "the page could not be saved into " + missing.string() + "/Job.tif");
  const std::string words = wordsForPeople(kept);
  EXPECT_EQ(words.rfind("Unable to create a file beside", 0), 0u) << words;
  EXPECT_NE(words.find("(the page could not be saved into "), std::string::npos) << words;
}

TEST_F(PageLoop, ADeviceErrorMidJobKeepsTheSavedPagesAndSkipsTheHandOff) {
  givePages(2);
  scanner->pages.push_back(nullptr);  // throws
  ts.state.g_strPdfFile = "earlier.pdf";
  EXPECT_EQ(scan(), 0);
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message, "Device I/O error");
  EXPECT_EQ(ts.presenter->shown[0].style, 16);
  EXPECT_EQ(test::tiffPages(tiff()).size(), 2u);
  EXPECT_EQ(ts.state.g_strPdfFile, "earlier.pdf");
  EXPECT_EQ(form->mousePointer, pointer::Default);
}

TEST_F(PageLoop, ASaveStillInFlightWhenTheDeviceFailsIsEndedAndReportedFirst) {
  // Page 2 is written while the third ScanPage fails: its failure still comes first, as it
  // would had it been saved before the scan, and page 1 stays in the TIFF.
  givePages(1);
  auto broken = test::blackWhitePage(7);
  broken->width = 0;
  scanner->pages.push_back(broken);
  scanner->pages.push_back(nullptr);  // throws
  std::vector<int> progress;
  ts.state.onProgress = [&](const JobProgress& p) { progress.push_back(p.done); };
  EXPECT_EQ(scan(), 0);
  ASSERT_EQ(ts.presenter->shown.size(), 2u);
  EXPECT_EQ(ts.presenter->shown[0].message, "fnSaveScan  The page to save holds no image 5");
  EXPECT_EQ(ts.presenter->shown[1].message, "Device I/O error");
  EXPECT_EQ(progress, std::vector<int>{1});
  EXPECT_EQ(test::tiffPages(tiff()).size(), 1u);
}

// Black-and-white pages are coded several at once, and the quick ones (white) finish before
// the slow ones (noise) ahead of them: the TIFF still takes every page in the order scanned,
// a page that cannot be saved is left out without letting the next one past a page still
// being written, and each page's progress and blankness is reported in that order too.
TEST_F(PageLoop, PagesCodedSideBySideEnterTheTiffInTheirOrder) {
  ts.state.job.skipBlankPages = true;
  std::uint32_t noise = 99;
  std::vector<PageHandle> saved;
  std::vector<std::int32_t> blank;
  for (int i = 0; i < 24; ++i) {
    auto page = test::blackWhitePage(7, 1200, 900);
    page->pixels.assign(page->pixels.size(), 0);
    if (i == 9) page->width = 0;  // nothing to save
    if (i % 3 != 0) {  // else a white page: blank, and coded at once
      for (auto& byte : page->pixels) byte = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    }
    page->pixels[static_cast<std::size_t>(i) * page->stride] = 0xFF;  // which page this is, even when blank
    if (i % 3 == 0 && i != 9) blank.push_back(static_cast<std::int32_t>(saved.size()));
    if (i != 9) saved.push_back(page);
    scanner->pages.push_back(page);
  }
  std::vector<int> progress;
  ts.state.onProgress = [&](const JobProgress& p) { progress.push_back(p.done); };
  EXPECT_EQ(scan(), 23);
  std::vector<int> expected(23);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(progress, expected);
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message, "fnSaveScan  The page to save holds no image 5");
  EXPECT_EQ(ts.state.job.blankPages, blank);
  ASSERT_EQ(test::tiffPages(tiff()).size(), saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const std::vector<std::uint8_t> pixels = test::tiffPixels(tiff(), static_cast<int>(i));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), saved[i]->pixels.begin(), saved[i]->pixels.end()))
        << "page " << i;
  }
}

// A page the text layer waits for is handed over once it is in the TIFF, before the next
// sheet is asked for (a feeder takes a second or two to bring it), not when that sheet has come.
TEST_F(PageLoop, APageIsHandedOverBeforeTheNextSheetIsAskedFor) {
  std::vector<PageHandle> pages;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(test::blackWhitePage(7, 600, 400));
    pages.back()->pixels[static_cast<std::size_t>(i) * pages.back()->stride] = 0xFF;  // which page this is
    scanner->pages.push_back(pages.back());
  }
  std::vector<std::pair<int, long>> handed;  // the page, and the sheets asked for by then
  ts.state.job.onPageSaved = [&](int page) {
    handed.emplace_back(page, std::count_if(scanner->calls.begin(), scanner->calls.end(),
                                            [](const std::string& call) { return call.rfind("ScanPage", 0) == 0; }));
    const std::vector<std::uint8_t> pixels = test::tiffPixels(tiff(), page);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), pages[page]->pixels.begin(), pages[page]->pixels.end()))
        << "page " << page << " is not in the TIFF yet";
  };
  EXPECT_EQ(scan(), 5);
  EXPECT_EQ(handed, (std::vector<std::pair<int, long>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
}

TEST_F(PageLoop, NoPageOnTheFirstScanIsNoScanner) {
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(scanner->calls.back(), "CloseSource");
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message, "Scanner not found");
  EXPECT_FALSE(std::filesystem::exists(tiff()));
}

}  // namespace
}  // namespace autotallix
