// Whole jobs with "SkipBlankPages" on a feeder that delivers chosen pages (the replay back
// end): blank backs between pages with a little on them. The PDF leaves the blank ones out and
// its stamp counts its own pages, the success message counts every page scanned, the host
// learns how many were left out, a job whose conversion fails keeps them all in its TIFF, and
// a batch of blank pages alone keeps every page and says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <autotallix/tallix_class.hpp>

#include "acquisition/sane_scanner_control.hpp"
#include "job/job_outcome.hpp"
#include "support/scripted_toolkit.hpp"
#include "support/test_support.hpp"
#include "tiff_check.hpp"

namespace autotallix {
namespace {

constexpr int kWidth = 1000;  // 85 x 102 mm at 300 dpi
constexpr int kHeight = 1200;

// A grey page of paper with scanner noise; with `content`, a short line of text near the top.
void writePage(const std::filesystem::path& path, bool content, unsigned seed) {
  std::vector<unsigned char> pixels(kWidth * kHeight);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-10, 10);
  for (unsigned char& v : pixels) v = static_cast<unsigned char>(232 + noise(random));
  if (content) {
    for (int letter = 0; letter < 12; ++letter) {
      for (int y = 300; y < 330; ++y) {
        for (int x = 200 + 28 * letter; x < 218 + 28 * letter; ++x) pixels[y * kWidth + x] = 30;
      }
    }
  }
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << kWidth << " " << kHeight << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

class BlankPagesJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(out());
    std::filesystem::create_directories(pages());
    ::setenv("REPLAY_PAGES", pages().c_str(), 1);
    ::setenv("REPLAY_DPI", "300", 1);
    ts.store().saveDefault(scanner_key::Device, "replay");
    ts.store().saveDefault(scanner_key::Source, "ADF");
    ts.store().saveDefault("ShowMessages", "False");
    ts.store().saveDefault("DPI", "3");
    ts.store().saveDefault("SkipBlankPages", "1");
  }
  void TearDown() override {
    ::unsetenv("REPLAY_PAGES");
    ::unsetenv("REPLAY_DPI");
  }
  // The feeder's pages: C with content, B blank.
  void feed(const std::string& pattern) {
    std::filesystem::remove_all(pages());
    std::filesystem::create_directories(pages());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      writePage(pages() / ("p" + std::to_string(i) + ".pgm"), pattern[i] == 'C', static_cast<unsigned>(i + 1));
    }
  }
  std::vector<Message> messagesWithCode(const TallixClass& scanner, int code) const {
    std::vector<Message> found;
    for (const Message& m : scanner.messages()) {
      if (m.code == code) found.push_back(m);
    }
    return found;
  }

  std::filesystem::path out() const { return ts.dir / "out"; }
  std::filesystem::path pages() const { return ts.dir / "pages"; }
  test::TestState ts;
};

TEST_F(BlankPagesJob, BlankPagesAreLeftOutOfThePdfAndCounted) {
  struct Case {
    const char* name;
    const char* pixelType;
    const char* skip;
    const char* pattern;
    int pdfPages;
    int leftOut;
  };
  const Case cases[] = {
      {"grey", "1", "1", "CBCB", 2, 2},
      {"bi-level", "0", "1", "BCCB", 2, 2},
      {"colour", "2", "1", "CBBC", 2, 2},
      {"off", "1", "0", "CBCB", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    ts.store().saveDefault("PixelType", c.pixelType);
    ts.store().saveDefault("SkipBlankPages", c.skip);
    ts.store().saveDefault("AddStamp", "1");
    ts.store().saveDefault("StampText", "Blank");
    feed(c.pattern);
    TallixClass scanner(ts.state);
    ASSERT_EQ(scanner.fnTallixCmd(out().string(), "Job"), 0) << failureReason(scanner.messages());
    const std::vector<Message> done = messagesWithCode(scanner, 0);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, "Scan completed successfully \tScanned pages = 4");
    EXPECT_EQ(test::pdfPageCount(out() / "Job.pdf"), c.pdfPages);
    EXPECT_EQ(scanner.blankPagesLeftOut(), c.leftOut);
    EXPECT_FALSE(std::filesystem::exists(out() / "Job.tif"));
    // The stamp numbers the PDF's own pages.
    std::string text;
    ASSERT_EQ(test::run("pdftotext '" + (out() / "Job.pdf").string() + "' -", &text), 0);
    const std::string last = "/" + std::to_string(c.pdfPages);
    EXPECT_NE(text.find(std::to_string(c.pdfPages) + last), std::string::npos) << text;
    EXPECT_EQ(text.find(std::to_string(c.pdfPages + 1) + last), std::string::npos) << text;
    std::string check;
    EXPECT_EQ(test::run("qpdf --check '" + (out() / "Job.pdf").string() + "' 2>&1", &check), 0) << check;
  }
  ts.store().saveDefault("AddStamp", "0");
}

// The command line prints the PDF's path alone on standard output, and the count beside it.
TEST_F(BlankPagesJob, TheCommandLineSaysHowManyBlankPagesItLeftOut) {
  ts.store().saveDefault("PixelType", "1");
  feed("BCBBC");
  std::string output;
  const std::string command = "AUTOTALLIX_SETTINGS='" + (ts.dir / "settings.db").string() + "' " AUTOTALLIX_CLI +
                              std::string(" scan '") + out().string() + "' Job 2>'" + (ts.dir / "stderr").string() + "'";
  ASSERT_EQ(test::run(command, &output), 0) << test::readFile(ts.dir / "stderr");
  EXPECT_EQ(output, (out() / "Job.pdf").string() + "\n");
  EXPECT_NE(test::readFile(ts.dir / "stderr").find("Blank pages left out of the PDF: 3\n"), std::string::npos)
      << test::readFile(ts.dir / "stderr");
  EXPECT_EQ(test::pdfPageCount(out() / "Job.pdf"), 2);
}

TEST_F(BlankPagesJob, AFailedConversionKeepsEveryPageInTheTiff) {
  ts.store().saveDefault("PixelType", "1");
  feed("CBCB");
  const auto log = std::make_shared<test::ScriptedToolkit::Log>();
  ts.state.makePdfToolkit = [log] { return std::make_unique<test::ScriptedToolkit>(log, 98, false, "disk on fire"); };
  TallixClass scanner(ts.state);
  EXPECT_EQ(scanner.fnTallixCmd(out().string(), "Job"), 1);
  EXPECT_EQ(test::tiffPages(out() / "Job.tif").size(), 4u);
  EXPECT_EQ(scanner.blankPagesLeftOut(), 0);
  EXPECT_TRUE(scanner.lastPdf().empty());
}

TEST_F(BlankPagesJob, ABatchOfBlankPagesKeepsThemAllAndSaysSo) {
  for (const char* pattern : {"BBB", "B"}) {
    SCOPED_TRACE(pattern);
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    ts.store().saveDefault("PixelType", "1");
    feed(pattern);
    TallixClass scanner(ts.state);
    ASSERT_EQ(scanner.fnTallixCmd(out().string(), "Job"), 0) << failureReason(scanner.messages());
    const int pages = static_cast<int>(std::string(pattern).size());
    EXPECT_EQ(test::pdfPageCount(out() / "Job.pdf"), pages);
    EXPECT_EQ(scanner.blankPagesLeftOut(), 0);
    const std::vector<Message> notices = messagesWithCode(scanner, 2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find(pages == 1 ? "The page scanned is blank" : "All 3 pages scanned are blank"),
              std::string::npos)
        << notices[0].text;
  }
}

// The text layer is made as the pages are scanned, blank ones among them: each page of the PDF
// gets the words of its own image, never those of the page before or after a blank one.
TEST_F(BlankPagesJob, TheTextLayerStaysWithItsPageWhenBlankPagesAreLeftOut) {
  std::filesystem::remove_all(pages());
  std::filesystem::create_directories(pages());
  const std::pair<const char*, const char*> sheets[] = {{"p0", "Alpha"}, {"p1", nullptr}, {"p2", nullptr},
                                                        {"p3", "Gamma"}, {"p4", nullptr}};
  unsigned seed = 1;
  for (const auto& [name, word] : sheets) {
    const std::filesystem::path page = pages() / (std::string(name) + ".pgm");
    if (word == nullptr) {
      writePage(page, false, seed++);
      continue;
    }
    const std::string ps = "%!PS\n<< /PageSize [240 288] >> setpagedevice /Helvetica findfont 22 scalefont setfont "
                           "30 220 moveto (" + std::string(word) + " invoice seven) show showpage\n";
    std::ofstream(ts.dir / "page.ps") << ps;
    ASSERT_EQ(test::run("gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE=pgmraw -o '" + page.string() + "' '" +
                        (ts.dir / "page.ps").string() + "'"),
              0);
  }
  ts.store().saveDefault("PixelType", "1");
  ts.store().saveDefault("OcrLanguage", "eng");
  TallixClass scanner(ts.state);
  ASSERT_EQ(scanner.fnTallixCmd(out().string(), "Job"), 0) << failureReason(scanner.messages());
  ts.store().saveDefault("OcrLanguage", "");
  EXPECT_EQ(scanner.blankPagesLeftOut(), 3);
  ASSERT_EQ(test::pdfPageCount(out() / "Job.pdf"), 2);
  for (const auto& [page, word, other] : {std::tuple{1, "Alpha", "Gamma"}, std::tuple{2, "Gamma", "Alpha"}}) {
    std::string text;
    ASSERT_EQ(test::run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                            (out() / "Job.pdf").string() + "' -",
                        &text),
              0);
    EXPECT_NE(text.find(word), std::string::npos) << "page " << page << ": " << text;
    EXPECT_EQ(text.find(other), std::string::npos) << "page " << page << ": " << text;
  }
}

}  // namespace
}  // namespace autotallix
