// The acquisition against the SANE test scanner: the page loop, the scanner control and the
// image control together, the TIFF read back with tiffinfo and libtiff.
#include <gtest/gtest.h>

#include <cmath>

#include "acquisition/page_loop.hpp"
#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_selection.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "support/test_support.hpp"
#include "tiff_check.hpp"

namespace autotallix {
namespace {

constexpr const char* kFeeder = "Automatic Document Feeder";
constexpr const char* kFlatbed = "Flatbed";

// The test scanner's frame of 8.3 x 11.8 inches is 211 x 300 mm on its 1 mm grid.
std::uint32_t pixelsFor(double mm, int dpi) { return static_cast<std::uint32_t>(mm / 25.4 * dpi); }

class SaneJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::keepSaneBackendLoaded("test"); }
  void SetUp() override {
    // These tests read the TIFF itself: with no PDF toolkit the conversion leaves it in place.
    ts.state.makePdfToolkit = [] { return std::unique_ptr<PdfToolkit>(); };
    use("test:0", kFeeder);
  }

  void use(const std::string& device, const std::string& source) {
    ts.store().saveDefault(scanner_key::Device, device);
    ts.store().saveDefault(scanner_key::Source, source);
    newForm();
  }
  void newForm() {
    auto control = std::make_unique<SaneScannerControl>(ts.state);
    scanner = control.get();
    form = std::make_unique<SimpleScanForm>(std::move(control));
  }

  std::int32_t scan(std::int32_t dpi, std::int32_t pixelType, bool invert = false, std::int32_t limit = 100) {
    ts.state.g_strPath = ts.dir.str();
    ts.state.g_strFileName = name;
    return fnScanPages(ts.state, *form, false, dpi, pixelType, limit, false, invert);
  }
  std::filesystem::path tiff() const { return ts.dir / (name + ".tif"); }

  test::TestState ts;
  std::unique_ptr<SimpleScanForm> form;
  SaneScannerControl* scanner = nullptr;
  std::string name = "Job";
};

TEST_F(SaneJob, FeederAt300DpiBlackAndWhiteGivesTenGroup4Pages) {
  std::vector<int> progress;
  ts.state.onProgress = [&](const JobProgress& p) { progress.push_back(p.done); };
  EXPECT_EQ(scan(300, pixel::BlackWhite), 10);
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const auto pages = test::tiffPages(tiff());
  ASSERT_EQ(pages.size(), 10u);
  for (const auto& page : pages) {
    EXPECT_EQ(page.width, pixelsFor(211, 300));
    EXPECT_EQ(page.height, pixelsFor(300, 300));
    EXPECT_EQ(page.resolution, "300, 300 pixels/inch");
    EXPECT_EQ(page.compression, "CCITT Group 4");
    EXPECT_EQ(page.photometric, "min-is-white");
    EXPECT_EQ(page.bitsPerSample, 1);
    EXPECT_EQ(page.rowsPerStrip, page.height);  // one strip a page
    EXPECT_EQ(page.fillOrder, "msb-to-lsb");
  }
  EXPECT_TRUE(ts.presenter->shown.empty());
  EXPECT_EQ(form->mousePointer, pointer::Default);
}

struct KindCase {
  std::int32_t pixelType;
  const char* compression;
  const char* photometric;
  int bits;
  int samples;
};

TEST_F(SaneJob, EachPixelTypeIsSavedLosslesslyInItsOwnForm) {
  const KindCase cases[] = {
      {pixel::Gray, "AdobeDeflate", "min-is-black", 8, 1},
      {pixel::Rgb, "AdobeDeflate", "RGB color", 8, 3},
      {pixel::Palette, "AdobeDeflate", "palette color (RGB from colormap)", 8, 1},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.pixelType);
    name = "Kind" + std::to_string(c.pixelType);
    EXPECT_EQ(scan(150, c.pixelType, false, 2), 2);  // the page limit stops the feeder
    const auto pages = test::tiffPages(tiff());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].width, pixelsFor(211, 150));
    EXPECT_EQ(pages[0].height, pixelsFor(300, 150));
    EXPECT_EQ(pages[0].resolution, "150, 150 pixels/inch");
    EXPECT_EQ(pages[0].compression, c.compression);
    EXPECT_EQ(pages[0].photometric, c.photometric);
    EXPECT_EQ(pages[0].bitsPerSample, c.bits);
    EXPECT_EQ(pages[0].samplesPerPixel, c.samples);
    EXPECT_EQ(pages[0].hasColorMap, c.pixelType == pixel::Palette);
  }
}

TEST_F(SaneJob, InvertReallyInvertsThePixels) {
  use("test:0", kFlatbed);
  for (std::int32_t type : {pixel::BlackWhite, pixel::Gray, pixel::Rgb, pixel::Palette}) {
    SCOPED_TRACE(type);
    name = "Plain" + std::to_string(type);
    ASSERT_EQ(scan(100, type, false), 1);
    const auto plainPath = tiff();
    name = "Inverted" + std::to_string(type);
    ASSERT_EQ(scan(100, type, true), 1);
    std::vector<std::uint8_t> plainPalette, invertedPalette;
    const auto plain = test::tiffPixels(plainPath, 0, &plainPalette);
    const auto inverted = test::tiffPixels(tiff(), 0, &invertedPalette);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain.size(), inverted.size());
    if (type == pixel::Palette) {
      EXPECT_EQ(plain, inverted);  // the indices stay, the colours they name are inverted
      ASSERT_EQ(plainPalette.size(), invertedPalette.size());
      // The grid has two colours: black and white swap.
      for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(invertedPalette[i], 255 - plainPalette[i]) << i;
    } else {
      // Every pixel: each bit of a black-and-white row up to its width, every sample else.
      const auto info = test::tiffPages(tiff()).at(0);
      const std::size_t rowBytes = plain.size() / info.height;
      const std::size_t rowBits = type == pixel::BlackWhite ? info.width : rowBytes * 8;
      std::size_t different = 0;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::size_t bitsHere = std::min<std::size_t>(8, rowBits - (i % rowBytes) * 8);
        const auto mask = static_cast<std::uint8_t>(0xFF00 >> bitsHere);
        different += (inverted[i] & mask) != (static_cast<std::uint8_t>(~plain[i]) & mask);
      }
      EXPECT_EQ(different, 0u);
    }
  }
}

TEST_F(SaneJob, FlatbedGivesOnePage) {
  use("test:0", kFlatbed);
  EXPECT_EQ(scan(150, pixel::BlackWhite), 1);
  EXPECT_EQ(test::tiffPages(tiff()).size(), 1u);
}

TEST_F(SaneJob, AnEmptyFeederIsNoScanner) {
  // Empty the feeder (ten sheets) on the open device; the job then finds no paper.
  ASSERT_TRUE(scanner->NegotiateCapability(cap::XResolution, 50));
  for (int sheet = 0; sheet < 10; ++sheet) ASSERT_TRUE(scanner->ScanPage(false)) << sheet;
  ts.state.settings->saveDefault("ShowMessages", "True");
  EXPECT_EQ(scan(50, pixel::BlackWhite), 0);
  EXPECT_EQ(scanner->lastStatus(), SANE_STATUS_NO_DOCS);
  EXPECT_FALSE(std::filesystem::exists(tiff()));
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message, "Scanner not found");
  EXPECT_EQ(ts.presenter->shown[0].style, 48);
}

// A TIFF that an earlier job left keeps its pages: the next job's pages go into a file of
// their own under the next free name, which the job records as its TIFF.
TEST_F(SaneJob, ANewJobNeverWritesIntoTheTiffAnEarlierOneLeft) {
  const auto numbered = [&](int n) { return ts.dir / (name + "_" + std::to_string(n) + ".tif"); };
  EXPECT_EQ(scan(100, pixel::BlackWhite, false, 3), 3);
  EXPECT_EQ(scan(100, pixel::BlackWhite, false, 2), 2);  // the same form, a new acquisition
  EXPECT_EQ(test::tiffPages(tiff()).size(), 3u);
  EXPECT_EQ(test::tiffPages(numbered(1)).size(), 2u);
  EXPECT_EQ(ts.state.job.tiffFile, numbered(1).string());
  newForm();
  EXPECT_EQ(scan(100, pixel::Gray, false, 1), 1);  // a new form, as the next silent job has
  const auto pages = test::tiffPages(numbered(2));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].bitsPerSample, 8);
  EXPECT_EQ(test::tiffPages(tiff()).size(), 3u);
}

TEST_F(SaneJob, TheFrameIsClampedToTheScanArea) {
  use("test:0", kFlatbed);
  // 20 inches is beyond the test scanner's 300 mm: it takes what it has.
  EXPECT_FALSE(scanner->NegotiateCapability(cap::Frame, FrameObject{Frame{0, 0, 20, 20}}));
  ASSERT_TRUE(scanner->NegotiateCapability(cap::PixelType, pixel::BlackWhite));
  ASSERT_TRUE(scanner->NegotiateCapability(cap::XResolution, 100));
  const PageHandle page = scanner->ScanPage(false);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, pixelsFor(300, 100));
  EXPECT_EQ(page->height, pixelsFor(300, 100));
  EXPECT_FALSE(scanner->ScanPage(false));  // a flatbed gives one page an acquisition
  scanner->CloseSource();
}

TEST_F(SaneJob, ResolutionIsClampedAndPixelTypesOutsideTheFourAreRefused) {
  CapabilityValue value;
  std::int32_t type = 0;
  EXPECT_TRUE(scanner->NegotiateCapability(cap::XResolution, 300));
  EXPECT_FALSE(scanner->NegotiateCapability(cap::XResolution, 0));  // refused: 300 stays
  ASSERT_TRUE(scanner->GetCapability(cap::XResolution, value, type));
  EXPECT_EQ(std::get<double>(value), 300);
  EXPECT_FALSE(scanner->NegotiateCapability(cap::XResolution, 5000));  // clamped to 1200
  ASSERT_TRUE(scanner->GetCapability(cap::XResolution, value, type));
  EXPECT_EQ(std::get<double>(value), 1200);
  EXPECT_TRUE(scanner->NegotiateCapability(cap::XResolution, 300.0));
  EXPECT_FALSE(scanner->NegotiateCapability(cap::PixelType, 4));
  EXPECT_FALSE(scanner->NegotiateCapability(cap::PixelType, std::string("Gray")));
  EXPECT_FALSE(scanner->GetCapability(cap::Duplex, value, type));  // the test scanner has none
  EXPECT_FALSE(scanner->NegotiateCapability(cap::DuplexEnabled, true));
}

TEST_F(SaneJob, FramesInThreePassesOrOfUnknownHeightComeInWhole) {
  use("test:0", kFlatbed);
  name = "OnePass";
  ASSERT_EQ(scan(50, pixel::Rgb), 1);
  const auto onePass = test::tiffPixels(tiff(), 0);
  // Colour one channel a frame, as three-pass scanners send it.
  scanner->sourceDevice()->setString("mode", "Color");
  scanner->sourceDevice()->setNumber("three-pass", 1);
  name = "ThreePass";
  ASSERT_EQ(scan(50, pixel::Rgb), 1);
  ASSERT_EQ(scanner->sourceDevice()->getNumber("three-pass"), 1.0);
  EXPECT_EQ(test::tiffPixels(tiff(), 0), onePass);

  // A hand scanner knows its width (11 cm) but not its height before the end.
  newForm();
  scanner->sourceDevice()->setNumber("hand-scanner", 1);
  name = "Hand";
  ASSERT_EQ(scan(100, pixel::BlackWhite), 1);
  const auto pages = test::tiffPages(tiff());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, pixelsFor(110, 100));
  EXPECT_GT(pages[0].height, 0u);
}

class PickDevice : public ScannerChooser {
 public:
  explicit PickDevice(std::optional<ScannerChoice> choice) : choice_(std::move(choice)) {}
  std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>& devices, const ScannerChoice& current) override {
    offered = devices;
    was = current;
    return choice_;
  }
  std::vector<ScannerDevice> offered;
  ScannerChoice was;

 private:
  std::optional<ScannerChoice> choice_;
};

TEST_F(SaneJob, SelectingAScannerKeepsItAndTellsTheForm) {
  auto chooser = std::make_shared<PickDevice>(ScannerChoice{"test:1", kFlatbed});
  ts.state.chooser = chooser;
  form->duplex = 1;
  std::vector<std::int16_t> duplexClicks;
  form->onDuplexChanged = [&](std::int16_t v) { duplexClicks.push_back(v); };
  fnSelectScanner(ts.state, *form);

  ASSERT_EQ(chooser->offered.size(), 2u);
  EXPECT_EQ(chooser->offered[0].name, "test:0");
  EXPECT_EQ(chooser->offered[0].sources, (std::vector<std::string>{kFlatbed, kFeeder}));
  EXPECT_EQ(chooser->was.device, "test:0");
  EXPECT_EQ(chooser->was.source, kFeeder);
  EXPECT_EQ(ts.store().getDefault(scanner_key::Device), "test:1");
  EXPECT_EQ(ts.store().getDefault(scanner_key::Source), kFlatbed);
  EXPECT_EQ(ts.store().getDefault(scanner_key::Vendor), "Noname");
  EXPECT_EQ(ts.store().getDefault(scanner_key::Model), "frontend-tester");
  EXPECT_EQ(form->scannerCaption, "Noname frontend-tester");
  EXPECT_EQ(form->duplexCapability(), 0);
  EXPECT_FALSE(form->duplexEnabled);
  EXPECT_EQ(duplexClicks, (std::vector<std::int16_t>{0}));
  EXPECT_EQ(ts.store().getDefault("DuplexCapability"), "0");
  EXPECT_EQ(form->mousePointer, pointer::Default);

  // The kept choice is what the next scan uses: a flatbed, one page.
  EXPECT_EQ(scan(100, pixel::BlackWhite), 1);
}

TEST_F(SaneJob, ADeviceThatMovedIsFoundAgainByVendorAndModel) {
  ts.store().saveDefault(scanner_key::Device, "test:9");  // the old port's name
  ts.store().saveDefault(scanner_key::Vendor, "Noname");
  ts.store().saveDefault(scanner_key::Model, "frontend-tester");
  newForm();
  EXPECT_EQ(scanner->CurrentSourceProductName(), "Noname frontend-tester");
  EXPECT_EQ(scan(100, pixel::BlackWhite), 10);  // the kept source, the feeder, applies
}

}  // namespace
}  // namespace autotallix

namespace autotallix {
namespace {

TEST(Cli, ListsAndSelectsScanners) {
  test::TempDir dir;
  const std::string env = "AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' ";
  std::string output;
  ASSERT_EQ(test::run(env + AUTOTALLIX_CLI " devices", &output), 0);
  EXPECT_EQ(output,
            "  test:0\tNoname frontend-tester\tvirtual device\tFlatbed, Automatic Document Feeder\n"
            "  test:1\tNoname frontend-tester\tvirtual device\tFlatbed, Automatic Document Feeder\n");

  ASSERT_EQ(test::run(env + AUTOTALLIX_CLI " select-scanner test:1 --source Flatbed", &output), 0);
  EXPECT_EQ(output, "Scanner: Noname frontend-tester (test:1, Flatbed)\nDuplex capability: no\n");
  ASSERT_EQ(test::run(env + AUTOTALLIX_CLI " devices", &output), 0);
  EXPECT_NE(output.find("* test:1"), std::string::npos) << output;

  // A source the device does not have is refused; the kept choice stays.
  EXPECT_EQ(test::run(env + AUTOTALLIX_CLI " select-scanner test:0 --source Nowhere 2>&1", &output), 2);
  EXPECT_NE(output.find("has no source \"Nowhere\""), std::string::npos) << output;
  // On a terminal that gives no answer the choice is cancelled and kept as well, and says so.
  EXPECT_EQ(test::run(env + AUTOTALLIX_CLI " select-scanner </dev/null 2>&1", &output), 1);
  EXPECT_NE(output.find("Cancelled: the scanner stays Noname frontend-tester (test:1).\n"), std::string::npos)
      << output;
  ASSERT_EQ(test::run(env + AUTOTALLIX_CLI " devices", &output), 0);
  EXPECT_NE(output.find("* test:1"), std::string::npos) << output;
}

}  // namespace
}  // namespace autotallix
