// The text layer on real scans: pages of known text rendered at 300 dpi by Ghostscript, turned
// into PDFs by the component's own conversion, recognised by Tesseract, and checked with
// poppler (the words, their order, their boxes) and qpdf (the file, the image data).
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <autotallix/tallix_class.hpp>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/scanner_factory.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/safe_file.hpp"
#include "job/job_outcome.hpp"
#include "job/job_road.hpp"
#include "ocr/text_layer_writer.hpp"
#include "pdf/pdf_conversion.hpp"
#include "pdf/stamp.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

namespace fs = std::filesystem;
using test::run;

constexpr double kTolerance = 4.0;  // points a word's box may be off in each direction

// Four lines in two typefaces, among them digits and punctuation.
constexpr const char* kPage = R"(%!PS
<< /PageSize [420 298] >> setpagedevice
/Helvetica findfont 14 scalefont setfont
36 250 moveto (Invoice 4711 for Hartmann Logistics) show
/Times-Roman findfont 13 scalefont setfont
36 220 moveto (The quick brown fox jumps over the lazy dog.) show
36 200 moveto (Payment is due within thirty days of delivery.) show
/Helvetica findfont 11 scalefont setfont
36 170 moveto (Questions? Call Maria Novak on 040 555 0137.) show
showpage
)";

struct Word {
  std::string text;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The words of one page as `pdftotext -bbox` gives them, in its reading order.
std::vector<Word> wordsOf(const fs::path& pdf, int page) {
  std::string html;
  const std::string n = std::to_string(page);
  run("pdftotext -bbox -f " + n + " -l " + n + " '" + pdf.string() + "' -", &html);
  std::vector<Word> words;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    Word word;
    const auto value = [&](const char* name) {
      const auto start = html.find(std::string(name) + "=\"", at) + std::strlen(name) + 2;
      return std::stod(html.substr(start, html.find('"', start) - start));
    };
    word.xMin = value("xMin");
    word.yMin = value("yMin");
    word.xMax = value("xMax");
    word.yMax = value("yMax");
    const auto open = html.find('>', at) + 1;
    word.text = html.substr(open, html.find("</word>", open) - open);
    words.push_back(word);
  }
  return words;
}

// The raw (still encoded) data of every image, page by page.
std::vector<std::string> imageData(const fs::path& pdf) {
  QPDF file;
  file.processFile(pdf.c_str());
  std::vector<std::string> data;
  for (QPDFObjectHandle page : file.getAllPages()) {
    for (auto& [name, image] : QPDFPageObjectHelper(page).getImages()) {
      const std::shared_ptr<Buffer> raw = image.getRawStreamData();
      data.emplace_back(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    }
  }
  return data;
}

// A PDF's bytes without its file identifier, which every conversion makes anew.
std::string withoutId(const fs::path& pdf) {
  std::string bytes = test::readFile(pdf);
  for (auto at = bytes.find("/ID ["); at != std::string::npos; at = bytes.find("/ID [", at)) {
    bytes.erase(at, bytes.find(']', at) + 1 - at);
  }
  return bytes;
}

// Whether Tesseract's library is mapped into this process: only the text recognition module
// brings it.
bool tesseractIsMapped() { return test::readFile("/proc/self/maps").find("libtesseract") != std::string::npos; }

bool qpdfCheckPasses(const fs::path& pdf) { return run("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1") == 0; }

// Tesseract's models limited to some of those installed, for as long as it lives: a folder of
// links to them named by TESSDATA_PREFIX.
class OnlyModels {
 public:
  OnlyModels(const fs::path& folder, const std::vector<std::string>& models) {
    fs::create_directory(folder);
    std::string installed;
    run("dirname \"$(ls /usr/share/tesseract-ocr/*/tessdata/eng.traineddata | head -1)\"", &installed);
    installed.erase(installed.find_last_not_of('\n') + 1);
    for (const std::string& model : models) {
      fs::create_symlink(fs::path(installed) / (model + ".traineddata"), folder / (model + ".traineddata"));
    }
    if (const char* before = std::getenv("TESSDATA_PREFIX"); before != nullptr) before_ = before;
    EXPECT_EQ(::setenv("TESSDATA_PREFIX", folder.c_str(), 1), 0);
  }
  ~OnlyModels() {
    if (before_) {
      ::setenv("TESSDATA_PREFIX", before_->c_str(), 1);
    } else {
      ::unsetenv("TESSDATA_PREFIX");
    }
  }
  OnlyModels(const OnlyModels&) = delete;
  OnlyModels& operator=(const OnlyModels&) = delete;

 private:
  std::optional<std::string> before_;
};

// How a turned or skewed page is to be shown.
enum Show { Off = 0, Rotate = 1, Deskew = 2, Both = 3 };

struct TurnedCase {
  const char* tiff;
  double degrees;  // clockwise
  std::vector<Show> shows;
};

// The rendered page and its scans, made once for all tests.
class TextLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    std::ofstream(*dir_ / "page.ps") << kPage;
    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE ";
    const std::string ps = "'" + (*dir_ / "page.ps").string() + "'";
    ASSERT_EQ(run(gs + "-sDEVICE=pdfwrite -o '" + (*dir_ / "reference.pdf").string() + "' " + ps), 0);
    // Bitonal as Group 4 in one strip; grey anti-aliased, LZW in strips of four rows.
    ASSERT_EQ(run(gs + "-r300 -sDEVICE=tiffg4 -o '" + (*dir_ / "g4.tif").string() + "' " + ps), 0);
    ASSERT_EQ(run(gs + "-r300 -dTextAlphaBits=4 -sDEVICE=tiffgray -sCompression=lzw -o '" +
                  (*dir_ / "grey.tif").string() + "' " + ps),
              0);
    ASSERT_EQ(run("tiffcp '" + (*dir_ / "g4.tif").string() + "' '" + (*dir_ / "grey.tif").string() + "' '" +
                  (*dir_ / "both.tif").string() + "'"),
              0);
    // Colour as JPEG in strips of 16 rows (what JPEG in TIFF needs), passed in as DCT data.
    ASSERT_EQ(run(gs + "-r300 -dTextAlphaBits=4 -sDEVICE=tiff24nc -o '" + (*dir_ / "rgb.tif").string() + "' " + ps), 0);
    ASSERT_EQ(run("tiffcp -c jpeg:90 -r 16 '" + (*dir_ / "rgb.tif").string() + "' '" + (*dir_ / "jpeg.tif").string() + "'"),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  TextLayer() {
    ts.state.g_strPath = ts.dir.str();
    ts.state.g_strFileName = "Job";
  }

  // A fresh PDF of the scans (both: the Group 4 page, then the grey one).
  fs::path scannedPdf(const std::string& tiff = "both.tif") {
    const fs::path pdf = ts.dir / (tiff + ".pdf");
    convertTiffFile(ts.state, (*dir_ / tiff).string(), pdf.string());
    return pdf;
  }
  static fs::path reference() { return *dir_ / "reference.pdf"; }

  static TextLayerOptions english(int threads = 0) {
    TextLayerOptions options;
    options.languages = "eng";
    options.threads = threads;
    return options;
  }

  void checkShownAsAsked(const std::vector<TurnedCase>& cases);
  struct JobCase;
  void checkJobShowsAsAsked(const std::vector<JobCase>& cases);

  test::TestState ts;
  static test::TempDir* dir_;
};
test::TempDir* TextLayer::dir_ = nullptr;

TEST_F(TextLayer, WordsComeBackInOrderAtTheirPlaceOnBitonalAndGreyPages) {
  const fs::path pdf = scannedPdf();
  const std::vector<std::string> imagesBefore = imageData(pdf);
  // Four workers for two pages: each page is recognised in two bands at once.
  const TextLayerResult result = addTextLayer(pdf.string(), english(4));
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.recognised, 2);
  EXPECT_TRUE(result.faults.empty());
  EXPECT_TRUE(qpdfCheckPasses(pdf));
  EXPECT_EQ(imageData(pdf), imagesBefore) << "the image data is passed through untouched";

  const std::vector<Word> expected = wordsOf(reference(), 1);
  ASSERT_EQ(expected.size(), 30u);
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page == 1 ? "Group 4 page" : "grey page");
    const std::vector<Word> found = wordsOf(pdf, page);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].text);
      EXPECT_EQ(found[i].text, expected[i].text);
      EXPECT_NEAR(found[i].xMin, expected[i].xMin, kTolerance);
      EXPECT_NEAR(found[i].xMax, expected[i].xMax, kTolerance);
      EXPECT_NEAR(found[i].yMin, expected[i].yMin, kTolerance);
      EXPECT_NEAR(found[i].yMax, expected[i].yMax, kTolerance);
    }
  }
  // Copied text keeps its spaces and lines.
  std::string text;
  run("pdftotext -f 1 -l 1 '" + pdf.string() + "' -", &text);
  EXPECT_NE(text.find("The quick brown fox jumps over the lazy dog.\nPayment is due"), std::string::npos) << text;
}

// The size of a PDF's first page in points.
std::pair<double, double> pageSize(const fs::path& pdf) {
  QPDF file;
  file.processFile(pdf.c_str());
  const QPDFObjectHandle::Rectangle box = QPDFPageObjectHelper(file.getAllPages()[0]).getMediaBox().getArrayAsRectangle();
  return {box.urx - box.llx, box.ury - box.lly};
}

// How a page is shown: its /Rotate and the matrix its first content stream opens with (the
// identity where it sets none).
struct Shown {
  int rotate = 0;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  double width = 0, height = 0;  // as shown, in points
};

Shown shownPage(const fs::path& pdf, int number = 1) {
  QPDF file;
  file.processFile(pdf.c_str());
  QPDFPageObjectHelper page(file.getAllPages().at(static_cast<std::size_t>(number - 1)));
  Shown shown;
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  if (rotate.isInteger()) shown.rotate = static_cast<int>(rotate.getIntValue());
  std::vector<QPDFObjectHandle> streams = page.getPageContents();
  const std::shared_ptr<Buffer> first = streams.at(0).getStreamData();
  std::istringstream text(std::string(reinterpret_cast<const char*>(first->getBuffer()), first->getSize()));
  std::string op;
  std::array<double, 6> numbers{};
  text >> op;
  if (op == "q" && (text >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3] >> numbers[4] >> numbers[5] >> op) &&
      op == "cm") {
    shown.matrix = numbers;
  }
  const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
  shown.width = box.urx - box.llx;
  shown.height = box.ury - box.lly;
  if (shown.rotate % 180 != 0) std::swap(shown.width, shown.height);
  return shown;
}

// The scan `tiff` as a feeder delivers it, made in `dir`: turned by ImageMagick `degrees`
// clockwise (about its centre onto a larger white canvas where not by quarter turns).
fs::path turnedScan(const fs::path& tiff, const fs::path& dir, double degrees) {
  const fs::path made = dir / (tiff.stem().string() + " turned " + std::to_string(static_cast<int>(degrees)) + ".tif");
  const bool bitonal = tiff.filename() == "g4.tif";
  EXPECT_EQ(run("convert '" + tiff.string() + "' -background white -rotate " + std::to_string(degrees) + " +repage " +
                (bitonal ? "-threshold 50% -compress Group4" : "-compress LZW") + " '" + made.string() + "'"),
            0);
  return made;
}

// The matrix that draws a page of `width` x `height` points straight, the scan having been
// turned `degrees` clockwise: a turn back by the angle about the page's centre.
void expectStraightening(const std::array<double, 6>& m, double degrees, double width, double height) {
  EXPECT_NEAR(std::atan2(m[2], m[0]) * 180 / M_PI, -degrees, 0.3);
  EXPECT_NEAR(m[0] * m[3] - m[1] * m[2], 1, 1e-3);
  const double cx = width / 2, cy = height / 2;
  EXPECT_NEAR(m[0] * cx + m[2] * cy + m[4], cx, 0.01);
  EXPECT_NEAR(m[1] * cx + m[3] * cy + m[5], cy, 0.01);
}

// Every word of the `reference` page on page `page` of `pdf`, where the image shows it: the
// reference's word centres turned clockwise by `degrees` about the centre of the page as it
// is shown, `shown` (width, height) in size.
void expectReferenceWords(const fs::path& reference, const fs::path& pdf, int page, double degrees,
                          std::pair<double, double> shown) {
  const std::vector<Word> expected = wordsOf(reference, 1);
  const auto [width, height] = pageSize(reference);
  const double a = degrees * M_PI / 180, cosA = std::cos(a), sinA = std::sin(a);
  std::vector<Word> found = wordsOf(pdf, page);
  int missing = 0;
  for (const Word& word : expected) {
    const double x = (word.xMin + word.xMax) / 2 - width / 2, y = (word.yMin + word.yMax) / 2 - height / 2;
    const double ex = shown.first / 2 + cosA * x - sinA * y, ey = shown.second / 2 + sinA * x + cosA * y;
    const auto at = std::find_if(found.begin(), found.end(), [&](const Word& w) { return w.text == word.text; });
    if (at == found.end()) {
      ++missing;
      continue;
    }
    SCOPED_TRACE(word.text);
    EXPECT_NEAR((at->xMin + at->xMax) / 2, ex, kTolerance);
    EXPECT_NEAR((at->yMin + at->yMax) / 2, ey, kTolerance);
    found.erase(at);
  }
  EXPECT_EQ(missing, 0) << "of " << expected.size() << " words";
}

// The page of text as a feeder delivers it: turned by ImageMagick a quarter, a half or three
// quarters clockwise, or pulled in at an angle (rotated about its centre onto a larger white
// canvas); then given its text layer with "AutoRotate" and "Deskew" off, on, and each alone.
// Each word of the reference must lie where the page, as it is then shown, has it: its centre
// turned by what is left of the turn.
void TextLayer::checkShownAsAsked(const std::vector<TurnedCase>& cases) {
  for (const auto& c : cases) {
    const std::string name = std::string(c.tiff) + " turned " + std::to_string(static_cast<int>(c.degrees));
    const fs::path tiff = turnedScan(*dir_ / c.tiff, ts.dir.path(), c.degrees);
    const fs::path scanned = ts.dir / (name + ".pdf");
    convertTiffFile(ts.state, tiff.string(), scanned.string());
    const std::vector<std::string> imagesBefore = imageData(scanned);
    const bool quarter = std::fmod(c.degrees, 90) == 0;
    for (const Show show : c.shows) {
      SCOPED_TRACE(name + (show & Rotate ? ", AutoRotate" : "") + (show & Deskew ? ", Deskew" : ""));
      const fs::path pdf = ts.dir / (name + " shown " + std::to_string(show) + ".pdf");
      fs::copy_file(scanned, pdf);
      TextLayerOptions options = english(2);
      options.autoRotate = (show & Rotate) != 0;
      options.deskew = (show & Deskew) != 0;
      const TextLayerResult result = addTextLayer(pdf.string(), options);
      EXPECT_EQ(result.recognised, 1);
      EXPECT_TRUE(qpdfCheckPasses(pdf));
      EXPECT_EQ(imageData(pdf), imagesBefore) << "the image data is passed through untouched";

      // The turn through /Rotate, the straightening by the matrix; nothing else.
      const Shown shown = shownPage(pdf);
      const bool turns = options.autoRotate && quarter, straightens = options.deskew && !quarter;
      EXPECT_EQ(shown.rotate, turns ? (360 - static_cast<int>(c.degrees)) % 360 : 0);
      EXPECT_EQ(result.turned, turns ? 1 : 0);
      EXPECT_EQ(result.straightened, straightens ? 1 : 0);
      const auto [scanWidth, scanHeight] = pageSize(scanned);
      if (straightens) {
        expectStraightening(shown.matrix, c.degrees, scanWidth, scanHeight);
      } else {
        EXPECT_EQ(shown.matrix, (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
      }

      // What is left of the turn once the page is shown upright or straight.
      expectReferenceWords(reference(), pdf, 1, turns || straightens ? 0 : c.degrees, {shown.width, shown.height});
    }
  }
}

TEST_F(TextLayer, TurnedBitonalPagesAreReadUprightAndShownUprightAsAsked) {
  checkShownAsAsked(
      {{"g4.tif", 90, {Off, Both, Deskew}}, {"g4.tif", 180, {Off, Both}}, {"g4.tif", 270, {Off, Both, Rotate}}});
}

TEST_F(TextLayer, SkewedBitonalPagesAreReadStraightAndShownStraightAsAsked) {
  checkShownAsAsked({{"g4.tif", 1, {Off, Both}},
                     {"g4.tif", -1, {Off, Both}},
                     {"g4.tif", 3, {Off, Both, Rotate}},
                     {"g4.tif", -3, {Off, Both, Deskew}}});
}

TEST_F(TextLayer, TurnedAndSkewedGreyPagesAreShownUprightAndStraightAsAsked) {
  checkShownAsAsked({{"grey.tif", 180, {Off, Both}}, {"grey.tif", 90, {Both}}, {"grey.tif", 3, {Off, Both}},
                     {"grey.tif", -1, {Off, Both}}});
}

// A page of prose in 9-point type: at half its resolution its orientation is told surely
// upright, but hardly at all sideways, where the whole page tells it plainly.
constexpr const char* kSmallType = R"(%!PS
<< /PageSize [420 298] >> setpagedevice
/Times-Roman findfont 9 scalefont setfont
/y 270 def
/L { 30 y moveto show /y y 11 sub def } def
(Many programs and desktops use the MIME system to represent the types of files. Frequently,) L
(it is necessary to work out the correct type for a file. This is generally done by examining) L
(the name or contents of the file, and looking up the correct type in a database. It is also) L
(useful to store information about each type, such as a textual description of it, or a list) L
(of applications that can be used to view or edit files of that type. For interoperability,) L
(it is useful for different programs to use the same database so that different programs) L
(agree on the type of a file and information is not duplicated. It is also helpful for the) L
(authors of applications to only have to install new information in one place.) L
showpage
)";

// The page of small type as a reference PDF and as a Group 4 scan turned `degrees`
// clockwise, made into a PDF: {reference, scanned PDF}.
std::pair<fs::path, fs::path> smallTypeScan(test::TestState& ts, double degrees) {
  const fs::path ps = ts.dir / "small.ps", reference = ts.dir / "small.pdf", g4 = ts.dir / "g4.tif";
  if (!fs::exists(reference)) {
    std::ofstream(ps) << kSmallType;
    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE ";
    EXPECT_EQ(run(gs + "-sDEVICE=pdfwrite -o '" + reference.string() + "' '" + ps.string() + "'"), 0);
    EXPECT_EQ(run(gs + "-r300 -sDEVICE=tiffg4 -o '" + g4.string() + "' '" + ps.string() + "'"), 0);
  }
  const fs::path pdf = ts.dir / ("small " + std::to_string(static_cast<int>(degrees)) + ".pdf");
  convertTiffFile(ts.state, turnedScan(g4, ts.dir.path(), degrees).string(), pdf.string());
  return {reference, pdf};
}

TEST_F(TextLayer, PagesOfSmallTypeTurnedAnyWayAreReadUpright) {
  for (const double degrees : {90.0, 180.0, 270.0}) {
    SCOPED_TRACE("turned " + std::to_string(static_cast<int>(degrees)));
    const auto [reference, pdf] = smallTypeScan(ts, degrees);
    const TextLayerResult result = addTextLayer(pdf.string(), english(2));
    EXPECT_EQ(result.recognised, 1);
    const Shown shown = shownPage(pdf);
    expectReferenceWords(reference, pdf, 1, degrees, {shown.width, shown.height});
  }
}

// Without the orientation model a page turned sideways stays so, and Tesseract reads its lines
// as lines that run down the page: their words are placed along them, where the image has them.
TEST_F(TextLayer, ASidewaysPageIsReadAlongItsLinesWithoutTheOrientationModel) {
  std::string listed;
  run("tesseract --list-langs 2>&1", &listed);
  const auto quote = listed.find('"');
  ASSERT_NE(quote, std::string::npos) << listed;
  const fs::path installed = listed.substr(quote + 1, listed.find('"', quote + 1) - quote - 1);
  const fs::path models = ts.dir / "eng only";
  fs::create_directory(models);
  fs::create_symlink(installed / "eng.traineddata", models / "eng.traineddata");
  const auto [reference, pdf] = smallTypeScan(ts, 90);
  const char* before = std::getenv("TESSDATA_PREFIX");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("TESSDATA_PREFIX", (models.string() + "/").c_str(), 1);
  const TextLayerResult result = addTextLayer(pdf.string(), english(2));
  if (before != nullptr) {
    ::setenv("TESSDATA_PREFIX", kept.c_str(), 1);
  } else {
    ::unsetenv("TESSDATA_PREFIX");
  }
  EXPECT_EQ(result.recognised, 1);
  EXPECT_EQ(result.turned, 0);
  const Shown shown = shownPage(pdf);
  expectReferenceWords(reference, pdf, 1, 90, {shown.width, shown.height});
}

// Without a language the pages are turned and straightened alone, by the command line too;
// the words of a page turned upright come back where its image is shown.
// A page of prose, its words drawn from a small vocabulary by a seeded generator: an A4 page
// of 46 lines of 11-point Times.
std::pair<std::string, std::vector<std::string>> prosePage(std::uint32_t seed) {
  static const char* const vocabulary[] = {
      "the",   "of",    "and",    "to",     "invoice", "report", "payment", "delivery", "account", "order",
      "within", "days",  "customer", "service", "quarter", "annual", "office", "review", "contract", "period",
      "notice", "budget", "summary", "balance", "schedule", "meeting", "section", "policy", "revenue", "supplier"};
  std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 11 scalefont setfont\n";
  std::vector<std::string> words;
  for (int y = 780; y > 90; y -= 15) {
    std::string line;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1664525u + 1013904223u;
      words.emplace_back(vocabulary[(seed >> 16) % std::size(vocabulary)]);
      line += (i ? " " : "") + words.back();
    }
    ps += "50 " + std::to_string(y) + " moveto (" + line + ") show\n";
  }
  return {ps + "showpage\n", words};
}

// How many of `expected` (with repeats) page `page` of `pdf` holds.
std::size_t wordsFound(const fs::path& pdf, int page, std::vector<std::string> expected) {
  std::size_t found = 0;
  for (const Word& word : wordsOf(pdf, page)) {
    if (const auto at = std::find(expected.begin(), expected.end(), word.text); at != expected.end()) {
      expected.erase(at);
      ++found;
    }
  }
  return found;
}

// An upright page of prose from a worn scanner (edges blurred, specks, a slight skew), which
// Tesseract's orientation detection takes, confidently, for a page upside down: its reading
// tells otherwise, and it is read and shown as it lies, by the text layer of a PDF and by a job.
TEST_F(TextLayer, ASpeckledUprightPageIsNotTakenForOneUpsideDown) {
  const auto [ps, words] = prosePage(2);
  std::ofstream(ts.dir / "prose.ps") << ps;
  const fs::path pages = ts.dir / "pages", scan = pages / "prose.pbm", tiff = ts.dir / "prose.tif";
  fs::create_directory(pages);
  ASSERT_EQ(run("gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -dTextAlphaBits=4 -sDEVICE=pgmraw -o '" +
                (ts.dir / "prose.pgm").string() + "' '" + (ts.dir / "prose.ps").string() + "'"),
            0);
  ASSERT_EQ(run("convert '" + (ts.dir / "prose.pgm").string() +
                "' -seed 2 -filter point -virtual-pixel white -distort SRT 0.3 -attenuate 2.0 +noise Gaussian "
                "-blur 0x1.0 -attenuate 0.012 +noise Impulse -threshold 50% -type bilevel '" + scan.string() + "'"),
            0);
  ASSERT_EQ(run("convert '" + scan.string() + "' -density 300 -compress Group4 '" + tiff.string() + "'"), 0);
  std::string detected;
  run("tesseract '" + scan.string() + "' - --psm 0 2>/dev/null", &detected);
  ASSERT_NE(detected.find("Rotate: 180"), std::string::npos) << "the detection is no longer mistaken:\n" << detected;

  const fs::path pdf = ts.dir / "prose.pdf";
  convertTiffFile(ts.state, tiff.string(), pdf.string());
  TextLayerOptions options = english(2);
  options.autoRotate = true;
  const TextLayerResult result = addTextLayer(pdf.string(), options);
  EXPECT_EQ(result.recognised, 1);
  EXPECT_EQ(result.turned, 0);
  EXPECT_EQ(shownPage(pdf).rotate, 0);
  EXPECT_GE(wordsFound(pdf, 1, words), words.size() * 9 / 10) << "of " << words.size();

  ::setenv("REPLAY_DPI", "300", 1);
  ::setenv("REPLAY_PAGES", pages.c_str(), 1);
  ts.store().saveDefault(scanner_key::Device, "replay");
  ts.store().saveDefault(scanner_key::Source, "ADF");
  ts.store().saveDefault("DPI", "3");
  ts.store().saveDefault("PixelType", "0");
  ts.store().saveDefault("OcrLanguage", "eng");
  ts.store().saveDefault("AutoRotate", "1");
  ts.state.makeScanner = [this] { return makeScannerControl(ts.state); };
  TallixClass scanner(ts.state);
  EXPECT_EQ(scanner.fnTallixCmd(ts.dir.str(), "Job"), 0) << failureReason(scanner.messages());
  const fs::path job = ts.dir / "Job.pdf";
  EXPECT_EQ(shownPage(job).rotate, 0);
  EXPECT_GE(wordsFound(job, 1, words), words.size() * 9 / 10) << "of " << words.size();
  ::unsetenv("REPLAY_PAGES");
}

TEST_F(TextLayer, WithoutALanguagePagesAreOnlyTurnedAndStraightened) {
  const fs::path tiff = ts.dir / "turned.tif";
  ASSERT_EQ(run("convert '" + (*dir_ / "g4.tif").string() +
                "' -background white -rotate 90 +repage -threshold 50% -compress Group4 '" + tiff.string() + "'"),
            0);
  const fs::path pdf = ts.dir / "turned.pdf";
  convertTiffFile(ts.state, tiff.string(), pdf.string());
  const std::vector<std::string> imagesBefore = imageData(pdf);
  EXPECT_EQ(run("AUTOTALLIX_SETTINGS='" + (ts.dir / "cli-settings.db").string() + "' '" + AUTOTALLIX_CLI +
                "' ocr --auto-rotate --deskew '" + pdf.string() + "' ''"),
            0);
  EXPECT_EQ(shownPage(pdf).rotate, 270);
  EXPECT_TRUE(wordsOf(pdf, 1).empty()) << "no text layer";
  EXPECT_EQ(imageData(pdf), imagesBefore);
  EXPECT_TRUE(qpdfCheckPasses(pdf));
  // The layer added afterwards lies on the page as it is now shown.
  const TextLayerResult result = addTextLayer(pdf.string(), english());
  EXPECT_EQ(result.recognised, 1);
  EXPECT_EQ(result.turned, 0) << "upright as shown already";
  const std::vector<Word> expected = wordsOf(reference(), 1), found = wordsOf(pdf, 1);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(found[i].text, expected[i].text);
    EXPECT_NEAR(found[i].xMin, expected[i].xMin, kTolerance);
    EXPECT_NEAR(found[i].yMin, expected[i].yMin, kTolerance);
  }
  // Neither a language nor a turn or straightening: nothing to do.
  TextLayerOptions nothing;
  EXPECT_THROW(addTextLayer(pdf.string(), nothing), RuntimeError);
}

// A page whose content leaves saves open with a matrix set between them, or restores one save
// too many: the words are set in the state the page starts in, and the straightening holds
// for the whole of the content.
TEST_F(TextLayer, TheLayerIsSetInThePagesStartingStateWhateverItsContentLeaves) {
  const struct {
    const char* name;
    double degrees;      // the scan's turn, clockwise
    const char* before;  // put before the page's own content
    double scale;        // of the image as it is then drawn
  } cases[] = {{"saves left open", 0, "q 0.5 0 0 0.5 0 0 cm q\n", 0.5}, {"a restore too many", -3, "Q\n", 1}};
  const std::vector<Word> expected = wordsOf(reference(), 1);
  const auto [width, height] = pageSize(reference());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tiff = ts.dir / (std::string(c.name) + ".tif");
    ASSERT_EQ(run("convert '" + (*dir_ / "g4.tif").string() + "' -background white -rotate " +
                  std::to_string(c.degrees) + " +repage -threshold 50% -compress Group4 '" + tiff.string() + "'"),
              0);
    const fs::path scanned = ts.dir / (std::string(c.name) + " scanned.pdf");
    convertTiffFile(ts.state, tiff.string(), scanned.string());
    const fs::path pdf = ts.dir / (std::string(c.name) + ".pdf");
    {
      QPDF file;
      file.processFile(scanned.c_str());
      QPDFPageObjectHelper(file.getAllPages()[0]).addPageContents(file.newStream(c.before), true);
      QPDFWriter writer(file, pdf.c_str());
      writer.write();
    }
    TextLayerOptions options = english(2);
    options.deskew = true;
    const TextLayerResult result = addTextLayer(pdf.string(), options);
    EXPECT_EQ(result.recognised, 1);
    EXPECT_EQ(result.straightened, c.degrees != 0 ? 1 : 0);
    EXPECT_TRUE(qpdfCheckPasses(pdf));
    const Shown shown = shownPage(pdf);
    std::vector<Word> found = wordsOf(pdf, 1);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(expected[i].text);
      // The image scaled from the page's lower left corner (y counts downwards here).
      const double x = (expected[i].xMin + expected[i].xMax) / 2 - width / 2;
      const double y = (expected[i].yMin + expected[i].yMax) / 2 - height / 2;
      const double ex = c.scale * (shown.width / 2 + x), ey = shown.height - c.scale * (shown.height / 2 - y);
      EXPECT_EQ(found[i].text, expected[i].text);
      EXPECT_NEAR((found[i].xMin + found[i].xMax) / 2, ex, kTolerance);
      EXPECT_NEAR((found[i].yMin + found[i].yMax) / 2, ey, kTolerance);
    }
  }
}

// Text set at its place (points from the lower left) on a page like kPage's.
struct Placed {
  double x, y;
  std::string text;
};

std::string postScriptPage(const char* font, double size, const std::vector<Placed>& placed) {
  std::string ps = "%!PS\n<< /PageSize [420 298] >> setpagedevice\n/" + std::string(font) + " findfont " +
                   std::to_string(size) + " scalefont setfont\n";
  for (const Placed& p : placed) {
    ps += std::to_string(p.x) + " " + std::to_string(p.y) + " moveto (" + p.text + ") show\n";
  }
  return ps + "showpage\n";
}

// The lines of `pdftotext` (or with `-layout`), blank ones left out, spaces run together.
std::vector<std::string> textLines(const fs::path& pdf, const std::string& options = "") {
  std::string text;
  run("pdftotext " + options + " '" + pdf.string() + "' -", &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string squeezed;
    for (char c : line) {
      if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    }
    while (!squeezed.empty() && (squeezed.back() == ' ' || squeezed.back() == '\f')) squeezed.pop_back();
    if (!squeezed.empty()) lines.push_back(squeezed);
  }
  return lines;
}

TEST_F(TextLayer, ColumnsComeBackColumnAfterColumnAndATableRowByRow) {
  const std::vector<std::string> left = {"Scanning many pages at once needs", "a feeder that never jams and a",
                                         "driver that reports every sheet", "it has pulled in, one by one,",
                                         "so that no page is ever lost."};
  const std::vector<std::string> right = {"Recognising the text of a page", "turns each scanned image into",
                                          "words that a reader can search,", "select and copy as they stand,",
                                          "in their own reading order."};
  const std::vector<std::vector<std::string>> table = {{"Item", "Colour", "Price"},
                                                       {"Paper", "White", "4.99"},
                                                       {"Toner", "Black", "61.50"},
                                                       {"Staples", "Silver", "3.20"},
                                                       {"Folders", "Green", "12.75"}};
  // Two columns of 11-point type on lines `leading` points apart, and a table of wider rows.
  const auto columns = [&](double leading, double drop) {
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < left.size(); ++i) {
      placed.push_back({30, 250 - leading * i, left[i]});
      placed.push_back({222, 250 - leading * i - drop, right[i]});
    }
    return placed;
  };
  std::vector<Placed> cells;
  std::vector<std::string> columnOrder = left, rowOrder, rows;
  columnOrder.insert(columnOrder.end(), right.begin(), right.end());
  for (std::size_t r = 0; r < table.size(); ++r) {
    for (std::size_t c = 0; c < table[r].size(); ++c) {
      cells.push_back({36 + 130.0 * c, 250 - 18.0 * r, table[r][c]});
      rowOrder.push_back(table[r][c]);
    }
    rows.push_back(table[r][0] + " " + table[r][1] + " " + table[r][2]);
  }
  std::vector<std::string> sideBySide;
  for (std::size_t i = 0; i < left.size(); ++i) sideBySide.push_back(left[i] + " " + right[i]);
  const struct {
    const char* name;
    std::string page;
    std::vector<std::string> lines, layout;  // what pdftotext and pdftotext -layout give
  } cases[] = {
      {"two columns, lines aligned", postScriptPage("Times-Roman", 11, columns(14, 0)), columnOrder, sideBySide},
      {"two columns, lines one and a half apart", postScriptPage("Times-Roman", 11, columns(18, 0)), columnOrder,
       sideBySide},
      {"two columns, lines not aligned", postScriptPage("Times-Roman", 11, columns(14, 6)), columnOrder, {}},
      {"a table", postScriptPage("Helvetica", 11, cells), rowOrder, rows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ps = ts.dir / "columns.ps", tiff = ts.dir / "columns.tif", pdf = ts.dir / "columns.pdf";
    std::ofstream(ps) << c.page;
    ASSERT_EQ(run("gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE=tiffg4 -o '" + tiff.string() + "' '" + ps.string() +
                  "'"),
              0);
    convertTiffFile(ts.state, tiff.string(), pdf.string());
    // Four workers on one page: it is recognised in bands where the cuts fall between lines.
    EXPECT_EQ(addTextLayer(pdf.string(), english(4)).recognised, 1);
    EXPECT_EQ(textLines(pdf), c.lines);
    if (!c.layout.empty()) {
      EXPECT_EQ(textLines(pdf, "-layout"), c.layout);
    }
  }
}

TEST_F(TextLayer, AColourJpegPageIsReadToo) {
  const fs::path pdf = scannedPdf("jpeg.tif");
  std::string images;
  run("pdfimages -list '" + pdf.string() + "'", &images);
  ASSERT_NE(images.find("jpeg"), std::string::npos) << "the fixture's data is DCT in the PDF: " << images;
  const std::vector<std::string> before = imageData(pdf);
  EXPECT_EQ(addTextLayer(pdf.string(), english()).recognised, 1);
  EXPECT_EQ(imageData(pdf), before);
  std::vector<std::string> found, expected;
  for (const Word& word : wordsOf(pdf, 1)) found.push_back(word.text);
  for (const Word& word : wordsOf(reference(), 1)) expected.push_back(word.text);
  EXPECT_EQ(found, expected);
}

TEST_F(TextLayer, PagesThatShowTextAreLeftAloneButAStampedScanIsRecognised) {
  // A PDF with real text: nothing to do, the file stays byte for byte.
  const fs::path typeset = ts.dir / "typeset.pdf";
  fs::copy_file(reference(), typeset);
  const std::string before = test::readFile(typeset);
  TextLayerResult result = addTextLayer(typeset.string(), english());
  EXPECT_EQ(result.withText, 1);
  EXPECT_FALSE(result.changed);
  EXPECT_TRUE(test::readFile(typeset) == before) << "the file changed";

  // The header stamp is not the page's text: a stamped scan still gets its layer, and the
  // stamp's own text stays searchable.
  const fs::path pdf = scannedPdf("g4.tif");
  fnStampPdf(ts.state, pdf.string(), "Received");
  result = addTextLayer(pdf.string(), english());
  EXPECT_EQ(result.recognised, 1);
  EXPECT_EQ(result.withText, 0);
  std::string text;
  run("pdftotext '" + pdf.string() + "' -", &text);
  EXPECT_NE(text.find("Hartmann Logistics"), std::string::npos) << text;
  EXPECT_NE(text.find("Received"), std::string::npos) << text;
  EXPECT_TRUE(qpdfCheckPasses(pdf));

  // Its own layer is text: a second run leaves the page alone.
  const std::string once = test::readFile(pdf);
  result = addTextLayer(pdf.string(), english());
  EXPECT_EQ(result.withText, 1);
  EXPECT_FALSE(result.changed);
  EXPECT_TRUE(test::readFile(pdf) == once) << "the file changed";
}

TEST_F(TextLayer, LanguagesThatCannotBeUsedChangeNothing) {
  const fs::path pdf = scannedPdf("g4.tif");
  const std::string before = test::readFile(pdf);
  const struct {
    const char* languages;
    int number;
    const char* says;
    const char* saysNot = "tesseract-ocr-eng";  // installed
  } cases[] = {
      {"zzq", err::OcrError, "install the Debian package tesseract-ocr-zzq"},
      {"eng+chi_zzq", err::OcrError, "tesseract-ocr-chi-zzq"},
      {"ENG", err::OcrError, "installed: eng"},
      {"Eng+zzq", err::OcrError, "case-sensitive: Eng (installed as eng); install the Debian package tesseract-ocr-zzq"},
      {"../../tmp/x", err::InvalidProcedureCall, "not Tesseract language codes"},
      {"eng;rm", err::InvalidProcedureCall, "not Tesseract language codes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages);
    TextLayerOptions options = english();
    options.languages = c.languages;
    try {
      addTextLayer(pdf.string(), options);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_NE(error.description().find(c.says), std::string::npos) << error.description();
      EXPECT_EQ(error.description().find(c.saysNot), std::string::npos) << error.description();
    }
    EXPECT_TRUE(test::readFile(pdf) == before) << "the file changed";
  }
}

TEST_F(TextLayer, APageThatCannotBeReadGetsNoTextAndTheOthersTheirs) {
  // Page 2's image data is damaged: it claims Flate but holds none.
  const fs::path good = scannedPdf();
  const fs::path pdf = ts.dir / "damaged.pdf";
  {
    QPDF file;
    file.processFile(good.c_str());
    QPDFObjectHandle page = file.getAllPages()[1];
    for (auto& [name, image] : QPDFPageObjectHelper(page).getImages()) {
      image.replaceStreamData("not compressed data", QPDFObjectHandle::newName("/FlateDecode"),
                              QPDFObjectHandle::newNull());
    }
    QPDFWriter writer(file, pdf.c_str());
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.write();
  }
  const TextLayerResult result = addTextLayer(pdf.string(), english());
  EXPECT_EQ(result.recognised, 1);
  ASSERT_EQ(result.faults.size(), 1u);
  EXPECT_EQ(result.faults[0].page, 2);
  EXPECT_EQ(wordsOf(pdf, 1).size(), 30u);
  EXPECT_TRUE(wordsOf(pdf, 2).empty());
}

TEST_F(TextLayer, TheJobAddsTheLayerAfterTheStampAndReportsProgress) {
  ts.store().saveDefault("AddStamp", "1");
  ts.store().saveDefault("OcrLanguage", " eng ");
  std::vector<JobProgress> reports;
  ts.state.onProgress = [&](const JobProgress& progress) { reports.push_back(progress); };
  fs::copy_file(*dir_ / "both.tif", ts.dir / "Job.tif");
  handOff(ts.state, (ts.dir / "Job.tif").string());
  const fs::path pdf = ts.dir / "Job.pdf";
  ASSERT_EQ(ts.state.g_strPdfFile, pdf.string());
  // The page's words in their order, the stamp's among them.
  std::vector<std::string> found;
  for (const Word& word : wordsOf(pdf, 2)) found.push_back(word.text);
  std::size_t at = 0;
  for (const Word& word : wordsOf(reference(), 1)) {
    while (at < found.size() && found[at] != word.text) ++at;
    EXPECT_LT(at, found.size()) << word.text;
  }
  EXPECT_NE(std::find(found.begin(), found.end(), "Job.pdf"), found.end()) << "the stamp's text";
  EXPECT_TRUE(qpdfCheckPasses(pdf));
  std::vector<int> done;
  for (const JobProgress& progress : reports) {
    if (progress.phase != JobPhase::Recognising) continue;
    EXPECT_EQ(progress.total, 2);
    done.push_back(progress.done);
  }
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(ts.presenter->shown.empty());
}

// The job's PDF gets its words in the conversion's one pass (one cross-reference section, no
// update appended): on every page, on the words of the image, turned and skewed pages too,
// the images exactly those of the conversion without a text layer.
TEST_F(TextLayer, TheJobsOnePassGivesEveryPageItsWordsOnTheImage) {
  ts.store().saveDefault("OcrLanguage", "eng");
  const struct {
    std::string tiff;
    double degrees;
    int pages;
  } cases[] = {{"both.tif", 0, 2}, {"jpeg.tif", 0, 1}, {"g4.tif", 90, 1}, {"g4.tif", 180, 1}, {"grey.tif", -3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tiff + " turned " + std::to_string(c.degrees));
    const fs::path tiff = c.degrees == 0 ? *dir_ / c.tiff : turnedScan(*dir_ / c.tiff, ts.dir.path(), c.degrees);
    const fs::path plain = ts.dir / "plain.pdf";
    convertTiffFile(ts.state, tiff.string(), plain.string());
    fs::copy_file(tiff, ts.dir / "Job.tif", fs::copy_options::overwrite_existing);
    const fs::path pdf = ts.dir / "Job.pdf";
    fs::remove(pdf);
    ts.state.job = JobRecord{};
    handOff(ts.state, (ts.dir / "Job.tif").string());
    ASSERT_EQ(ts.state.g_strPdfFile, pdf.string());
    EXPECT_TRUE(ts.state.job.textLayerMade);
    EXPECT_TRUE(qpdfCheckPasses(pdf));
    const std::string bytes = test::readFile(pdf);
    EXPECT_EQ(bytes.find("startxref"), bytes.rfind("startxref")) << "an update was appended";
    EXPECT_EQ(imageData(pdf), imageData(plain));
    for (int page = 1; page <= c.pages; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      expectReferenceWords(reference(), pdf, page, c.degrees, pageSize(pdf));
    }
  }
  EXPECT_TRUE(ts.presenter->shown.empty());
}

// A job of the replay back end's feeder: its pages, as fed, and what it asks for.
struct TextLayer::JobCase {
  const char* name;
  bool grey;              // grey pages, else bi-level
  const char* languages;  // "OcrLanguage"
  bool autoRotate, deskew;
  std::vector<double> degrees;  // each page of the feeder turned so, clockwise
};

// The page of text fed turned by quarter turns or pulled in at an angle, scanned by a job that
// asks to show its pages upright, straight or both: the PDF is written once, in the conversion's
// pass, each page with the /Rotate and the straightening asked for, its words (where asked)
// where the page as it is then shown has them, its image data that of the same job asking for
// none of it.
void TextLayer::checkJobShowsAsAsked(const std::vector<JobCase>& cases) {
  ::setenv("REPLAY_DPI", "300", 1);
  ts.store().saveDefault(scanner_key::Device, "replay");
  ts.store().saveDefault(scanner_key::Source, "ADF");
  ts.store().saveDefault("DPI", "3");
  ts.state.makeScanner = [this] { return makeScannerControl(ts.state); };
  const auto scan = [&](const fs::path& folder, const char* name) {
    TallixClass scanner(ts.state);
    EXPECT_EQ(scanner.fnTallixCmd(folder.string(), name), 0) << failureReason(scanner.messages());
    return folder / (std::string(name) + ".pdf");
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pages = ts.dir / c.name / "pages";
    fs::create_directories(pages);
    for (std::size_t i = 0; i < c.degrees.size(); ++i) {
      const fs::path turned = turnedScan(*dir_ / (c.grey ? "grey.tif" : "g4.tif"), ts.dir.path(), c.degrees[i]);
      const fs::path page = pages / ("p" + std::to_string(i) + (c.grey ? ".pgm" : ".pbm"));
      ASSERT_EQ(run("convert '" + turned.string() + "' '" + page.string() + "'"), 0);
    }
    ::setenv("REPLAY_PAGES", pages.c_str(), 1);
    ts.store().saveDefault("PixelType", c.grey ? "1" : "0");
    const auto ask = [&](const char* languages, bool autoRotate, bool deskew) {
      ts.store().saveDefault("OcrLanguage", languages);
      ts.store().saveDefault("AutoRotate", autoRotate ? "1" : "0");
      ts.store().saveDefault("Deskew", deskew ? "1" : "0");
    };
    ask("", false, false);
    const fs::path plain = scan(ts.dir / c.name, "Plain");
    ask(c.languages, c.autoRotate, c.deskew);
    const fs::path pdf = scan(ts.dir / c.name, "Job");
    ASSERT_EQ(test::pdfPageCount(pdf), static_cast<int>(c.degrees.size()));
    EXPECT_TRUE(qpdfCheckPasses(pdf));
    const std::string bytes = test::readFile(pdf);
    EXPECT_EQ(bytes.find("%%EOF"), bytes.rfind("%%EOF")) << "an update was appended";
    EXPECT_EQ(imageData(pdf), imageData(plain)) << "the image data is the scanner's";
    for (std::size_t i = 0; i < c.degrees.size(); ++i) {
      const double degrees = c.degrees[i];
      SCOPED_TRACE("page " + std::to_string(i + 1) + ", turned " + std::to_string(degrees));
      const bool quarter = std::fmod(degrees, 90) == 0;
      const bool turns = c.autoRotate && quarter && degrees != 0, straightens = c.deskew && !quarter;
      const Shown shown = shownPage(pdf, static_cast<int>(i) + 1);
      EXPECT_EQ(shown.rotate, turns ? (360 - static_cast<int>(degrees)) % 360 : 0);
      if (straightens) {
        expectStraightening(shown.matrix, degrees, shown.width, shown.height);
      } else {
        EXPECT_EQ(shown.matrix, (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
      }
      if (*c.languages == '\0') {
        EXPECT_TRUE(wordsOf(pdf, static_cast<int>(i) + 1).empty()) << "no words were asked for";
      } else {
        expectReferenceWords(reference(), pdf, static_cast<int>(i) + 1, turns || straightens ? 0 : degrees,
                             {shown.width, shown.height});
      }
    }
  }
  ::unsetenv("REPLAY_PAGES");
}

TEST_F(TextLayer, AJobShowsItsTurnedAndSkewedPagesUprightAndStraightInItsOnePass) {
  checkJobShowsAsAsked({{"bi-level", false, "eng", true, true, {90, 180, 270, 3, -1}},
                        {"grey", true, "eng", true, true, {270, -3}}});
}

// Each switch alone; and without a language, where the job needs no model but the orientation
// model and writes no words.
TEST_F(TextLayer, AJobTurnsOrStraightensItsPagesAsAskedAlsoWithoutALanguage) {
  checkJobShowsAsAsked({{"turned only", false, "eng", true, false, {90, 3}},
                        {"straightened only", false, "eng", false, true, {180, -3}}});
  const OnlyModels orientationOnly(ts.dir / "tessdata", {"osd"});
  checkJobShowsAsAsked({{"without a language", false, "", true, true, {180, 3, 0}}});
}

// The header of a job that turns and straightens its pages, drawn in the conversion's pass: on
// a page turned by its /Rotate it lies where the update of the finished, stamped file puts it
// (drawn on the page as scanned, turned with it); on a straightened page it stays level where
// the job without straightening has it (turned with the scan, its first letters would leave
// the page).
TEST_F(TextLayer, AJobsStampTurnsWithItsPagesAndStaysLevelOnAStraightenedOne) {
  const fs::path tiff = ts.dir / "pages.tif";
  std::string turned;
  for (const double degrees : {90.0, 180.0, 3.0}) {
    turned += " '" + turnedScan(*dir_ / "g4.tif", ts.dir.path(), degrees).string() + "'";
  }
  ASSERT_EQ(run("tiffcp" + turned + " '" + tiff.string() + "'"), 0);
  ts.store().saveDefault("AddStamp", "1");
  ts.store().saveDefault("StampText", "Received");
  const auto job = [&](const char* name) {
    ts.state.job = JobRecord{};
    ts.state.g_strFileName = name;
    const fs::path own = ts.dir / (std::string(name) + ".tif");
    fs::copy_file(tiff, own);
    handOff(ts.state, own.string());
    EXPECT_EQ(ts.state.g_strPdfFile, (ts.dir / (std::string(name) + ".pdf")).string());
    return ts.dir / (std::string(name) + ".pdf");
  };
  // Stamped alone; then turned and straightened by an update of the file.
  const fs::path stamped = job("Stamped"), updated = ts.dir / "Updated.pdf";
  fs::copy_file(stamped, updated);
  TextLayerOptions options = english(2);
  options.autoRotate = options.deskew = true;
  EXPECT_EQ(addTextLayer(updated.string(), options).recognised, 3);
  ts.store().saveDefault("OcrLanguage", "eng");
  ts.store().saveDefault("AutoRotate", "1");
  ts.store().saveDefault("Deskew", "1");
  const fs::path pdf = job("Job");
  const std::string bytes = test::readFile(pdf);
  EXPECT_EQ(bytes.find("%%EOF"), bytes.rfind("%%EOF")) << "an update was appended";
  EXPECT_TRUE(qpdfCheckPasses(pdf));
  const auto stamp = [](const fs::path& file, int page) {
    const std::vector<Word> words = wordsOf(file, page);
    const auto at = std::find_if(words.begin(), words.end(), [](const Word& w) { return w.text == "Received"; });
    return at != words.end() ? *at : Word{};
  };
  const struct {
    int rotate;
    bool straightened;
  } pages[] = {{270, false}, {180, false}, {0, true}};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const Shown shown = shownPage(pdf, page), byUpdate = shownPage(updated, page);
    EXPECT_EQ(shown.rotate, pages[page - 1].rotate);
    EXPECT_EQ(shown.rotate, byUpdate.rotate);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(shown.matrix[i], byUpdate.matrix[i], 1e-4);
    EXPECT_EQ(shown.matrix != (std::array<double, 6>{1, 0, 0, 1, 0, 0}), pages[page - 1].straightened);
    const Word seen = stamp(pdf, page), expected = stamp(pages[page - 1].straightened ? stamped : updated, page);
    ASSERT_EQ(seen.text, "Received");
    ASSERT_EQ(expected.text, "Received");
    EXPECT_NEAR(seen.xMin, expected.xMin, 0.1);
    EXPECT_NEAR(seen.yMin, expected.yMin, 0.1);
    EXPECT_NEAR(seen.xMax, expected.xMax, 0.1);
    EXPECT_NEAR(seen.yMax, expected.yMax, 0.1);
  }
}

// `both` (two pages) made at `tiff` with page 2's data damaged where the conversion only copies
// it, so that it cannot be decoded.
void writeDamagedSecondPage(const fs::path& both, const fs::path& tiff) {
  ASSERT_EQ(run("tiffcp -c zip -r 100000 '" + both.string() + "' '" + tiff.string() + "'"), 0);
  TIFF* file = TIFFOpen(tiff.c_str(), "r");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(TIFFSetDirectory(file, 1), 1);
  std::uint64_t* offsets = nullptr;
  ASSERT_EQ(TIFFGetField(file, TIFFTAG_STRIPOFFSETS, &offsets), 1);
  const std::uint64_t offset = offsets[0];
  TIFFClose(file);
  std::fstream data(tiff, std::ios::in | std::ios::out | std::ios::binary);
  data.seekp(static_cast<std::streamoff>(offset) + 2);
  data << std::string(64, '\xFF');
}

// A page of the job that cannot be recognised (its data damaged where the conversion only
// copies it) has no text and fails the job's text layer with a message; the other page has its
// words and the PDF stands.
TEST_F(TextLayer, APageOfTheJobThatCannotBeRecognisedFailsItsTextLayer) {
  ts.store().saveDefault("ShowMessages", "1");
  ts.store().saveDefault("OcrLanguage", "eng");
  const fs::path tiff = ts.dir / "Job.tif";
  ASSERT_NO_FATAL_FAILURE(writeDamagedSecondPage(*dir_ / "both.tif", tiff));
  handOff(ts.state, tiff.string());
  const fs::path pdf = ts.dir / "Job.pdf";
  ASSERT_EQ(ts.state.g_strPdfFile, pdf.string());
  EXPECT_TRUE(ts.state.job.textLayerAsked);
  EXPECT_FALSE(ts.state.job.textLayerMade);
  EXPECT_EQ(wordsOf(pdf, 1).size(), 30u);
  EXPECT_TRUE(wordsOf(pdf, 2).empty());
  EXPECT_TRUE(qpdfCheckPasses(pdf));
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message.find("Page 2 has no text layer: "), 0u) << ts.presenter->shown[0].message;
}

// A job that was to file its document and could not show one page as it asked (the page's data
// damaged) says what the page lacks, and why the document is not filed: its text layer where
// words were asked for, else the pages turned or straightened.
TEST_F(TextLayer, AJobThatCannotShowAPageAsAskedSaysWhatItLacksAndFilesNothing) {
  ts.store().saveDefault("ShowMessages", "1");
  ts.store().saveDefault("AddToTallix", "1");
  const struct {
    const char* languages;
    const char* autoRotate;
    const char* deskew;
    const char* page;  // what page 2's message begins with
    const char* document;
  } cases[] = {
      {"eng", "1", "1", "Page 2 has no text layer: ", "The document is not filed: its text layer is missing"},
      {"", "1", "0", "Page 2 is not turned upright: ", "The document is not filed: its pages are not all turned upright"},
      {"", "0", "1", "Page 2 is not straightened: ", "The document is not filed: its pages are not all straightened"},
      {"", "1", "1", "Page 2 is not turned upright and straightened: ",
       "The document is not filed: its pages are not all turned upright and straightened"},
  };
  const fs::path damaged = ts.dir / "damaged.tif";
  ASSERT_NO_FATAL_FAILURE(writeDamagedSecondPage(*dir_ / "both.tif", damaged));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("OcrLanguage \"") + c.languages + "\", AutoRotate " + c.autoRotate + ", Deskew " + c.deskew);
    ts.store().saveDefault("OcrLanguage", c.languages);
    ts.store().saveDefault("AutoRotate", c.autoRotate);
    ts.store().saveDefault("Deskew", c.deskew);
    ts.state.job = JobRecord{};
    ts.presenter->shown.clear();
    fs::remove(ts.dir / "Job.pdf");
    fs::copy_file(damaged, ts.dir / "Job.tif", fs::copy_options::overwrite_existing);
    handOff(ts.state, (ts.dir / "Job.tif").string());
    EXPECT_TRUE(fs::exists(ts.dir / "Job.pdf"));
    EXPECT_FALSE(ts.state.job.filed);
    ASSERT_EQ(ts.presenter->shown.size(), 2u);
    EXPECT_EQ(ts.presenter->shown[0].message.find(c.page), 0u) << ts.presenter->shown[0].message;
    EXPECT_EQ(ts.presenter->shown[1].message, c.document);
  }
}

TEST_F(TextLayer, WithoutOcrTheJobsPdfIsTheConversionAlone) {
  const fs::path plain = scannedPdf();
  for (const char* setting : {"", "  "}) {
    SCOPED_TRACE(std::string("OcrLanguage \"") + setting + "\"");
    ts.store().saveDefault("OcrLanguage", setting);
    fs::copy_file(*dir_ / "both.tif", ts.dir / "Job.tif", fs::copy_options::overwrite_existing);
    fs::remove(ts.dir / "Job.pdf");
    handOff(ts.state, (ts.dir / "Job.tif").string());
    EXPECT_TRUE(withoutId(ts.dir / "Job.pdf") == withoutId(plain)) << "the job's PDF differs from the conversion's";
  }
  EXPECT_FALSE(tesseractIsMapped());
}

TEST_F(TextLayer, AMissingLanguageInTheJobIsAMessageAndThePdfStands) {
  ts.store().saveDefault("ShowMessages", "1");
  ts.store().saveDefault("OcrLanguage", "deu_zzq");
  fs::copy_file(*dir_ / "g4.tif", ts.dir / "Job.tif");
  handOff(ts.state, (ts.dir / "Job.tif").string());
  const fs::path pdf = ts.dir / "Job.pdf";
  EXPECT_EQ(ts.state.g_strPdfFile, pdf.string());
  EXPECT_TRUE(withoutId(pdf) == withoutId(scannedPdf("g4.tif"))) << "the PDF is not the conversion's";
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_NE(ts.presenter->shown[0].message.find("tesseract-ocr-deu-zzq"), std::string::npos)
      << ts.presenter->shown[0].message;
  const auto log = ts.logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(0, 2), "9\t");
}

// "AutoRotate" without "OcrLanguage": the job's text-layer step runs, finds the test scanner's
// upright pages upright, and leaves them so; the job succeeds without text.
TEST_F(TextLayer, AJobThatTurnsPagesWithoutALanguageLeavesUprightScansAsTheyAre) {
  ::setenv("SANE_CONFIG_DIR", AUTOTALLIX_SOURCE_DIR "/tests/sane", 1);
  test::keepSaneBackendLoaded("test");
  ts.store().saveDefault(scanner_key::Device, "test:0");
  ts.store().saveDefault(scanner_key::Source, "Flatbed");
  ts.store().saveDefault("DPI", "0");
  ts.store().saveDefault("AutoRotate", "1");
  ts.state.makeScanner = [this] { return makeScannerControl(ts.state); };
  int recognising = 0;
  ts.state.onProgress = [&](const JobProgress& progress) { recognising += progress.phase == JobPhase::Recognising; };
  TallixClass scanner(ts.state);
  EXPECT_EQ(scanner.fnTallixCmd(ts.dir.str(), "Doc"), 0);
  const fs::path pdf = ts.dir / "Doc.pdf";
  ASSERT_EQ(test::pdfPageCount(pdf), 1);
  EXPECT_GT(recognising, 0) << "the step ran";
  EXPECT_EQ(shownPage(pdf).rotate, 0);
  const std::string bytes = test::readFile(pdf);
  EXPECT_EQ(bytes.find("%%EOF"), bytes.rfind("%%EOF")) << "the conversion's file, no update appended";
  EXPECT_TRUE(wordsOf(pdf, 1).empty());
  EXPECT_TRUE(qpdfCheckPasses(pdf));
}

// Without the orientation model a job that asks to turn pages is refused before its scanner is
// made, naming the package; straightening alone needs no model and goes on.
TEST_F(TextLayer, AJobThatCannotTurnPagesIsRefusedBeforeTheFirstSheet) {
  const OnlyModels englishOnly(ts.dir / "tessdata", {"eng"});
  ts.store().saveDefault("AutoRotate", "1");
  int scannersMade = 0;
  ts.state.makeScanner = [&scannersMade] {
    ++scannersMade;
    return std::unique_ptr<ScannerControl>();
  };
  TallixClass scanner(ts.state);
  try {
    scanner.fnTallixCmd(ts.dir.str(), "Doc");
    ADD_FAILURE() << "not refused";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::OcrError);
    EXPECT_EQ(error.description().rfind("\"AutoRotate\" = \"1\": ", 0), 0u) << error.description();
    EXPECT_NE(error.description().find("tesseract-ocr-osd"), std::string::npos) << error.description();
  }
  EXPECT_EQ(scannersMade, 0);
  // The text layer's own call says so too, and leaves the file as it was.
  const fs::path pdf = scannedPdf("g4.tif");
  const std::string bytes = test::readFile(pdf);
  TextLayerOptions options = english();
  options.autoRotate = true;
  EXPECT_THROW(addTextLayer(pdf.string(), options), RuntimeError);
  EXPECT_TRUE(test::readFile(pdf) == bytes) << "the file changed";
  options.autoRotate = false;
  options.deskew = true;
  EXPECT_EQ(addTextLayer(pdf.string(), options).recognised, 1);
}

// Without the text recognition module the job, the call and the command line say which file
// they looked for, and the PDF stands.
TEST_F(TextLayer, WithoutItsModuleTheTextLayerNamesTheMissingFileAndThePdfStands) {
  const std::string module = (ts.dir / "away" / "libautotallix_ocr.so").string();
  ASSERT_EQ(::setenv("AUTOTALLIX_OCR_MODULE", module.c_str(), 1), 0);
  const fs::path pdf = scannedPdf("g4.tif");
  const std::string before = test::readFile(pdf);
  const std::string says = "The text recognition module " + module + " cannot be loaded";
  try {
    addTextLayer(pdf.string(), english());
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::OcrError);
    EXPECT_EQ(error.description().find(says), 0u) << error.description();
  }
  EXPECT_TRUE(test::readFile(pdf) == before) << "the file changed";

  ts.store().saveDefault("ShowMessages", "1");
  ts.store().saveDefault("OcrLanguage", "eng");
  fs::copy_file(*dir_ / "g4.tif", ts.dir / "Job.tif");
  handOff(ts.state, (ts.dir / "Job.tif").string());
  EXPECT_TRUE(withoutId(ts.dir / "Job.pdf") == withoutId(pdf)) << "the PDF is not the conversion's";
  ASSERT_EQ(ts.presenter->shown.size(), 1u);
  EXPECT_EQ(ts.presenter->shown[0].message.find(says), 0u) << ts.presenter->shown[0].message;

  std::string output;
  EXPECT_EQ(run("AUTOTALLIX_SETTINGS='" + (ts.dir / "cli-settings.db").string() + "' '" + AUTOTALLIX_CLI + "' ocr '" +
                    pdf.string() + "' eng 2>&1",
                &output),
            2);
  EXPECT_EQ(output.find("error 1040: " + says), 0u) << output;
  EXPECT_TRUE(test::readFile(pdf) == before) << "the file changed";
  ::unsetenv("AUTOTALLIX_OCR_MODULE");
  EXPECT_FALSE(tesseractIsMapped());
}

// `autotallix ocr` killed while it appends the layer leaves the old bytes whole at the start of
// the file; the next run cuts the file back to them, adds the layer and sweeps what the killed
// one left.
TEST_F(TextLayer, AKilledRunLeavesTheOldPdf) {
  const auto cli = [&](const std::string& arguments, const std::string& crashAt) {
    return run("AUTOTALLIX_SETTINGS='" + (ts.dir / "cli-settings.db").string() + "' " +
               (crashAt.empty() ? "" : "AUTOTALLIX_CRASH_AT=" + crashAt + " ") + "'" + AUTOTALLIX_CLI + "' " +
               arguments + " >/dev/null 2>&1");
  };
  const auto temporaries = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(ts.dir.path())) count += temporaryOwner(entry.path().filename()) != 0;
    return count;
  };
  for (const char* step : {"update.journaled", "update.written"}) {
    SCOPED_TRACE(step);
    const fs::path pdf = scannedPdf("g4.tif");
    const std::string before = test::readFile(pdf);
    EXPECT_EQ(cli("ocr '" + pdf.string() + "' eng", step), 128 + 9);
    EXPECT_EQ(test::readFile(pdf).compare(0, before.size(), before), 0) << "the old PDF is not whole";
    EXPECT_GE(temporaries(), 1);
    EXPECT_EQ(cli("ocr '" + pdf.string() + "' eng", ""), 0);
    EXPECT_EQ(wordsOf(pdf, 1).size(), 30u);
    EXPECT_EQ(temporaries(), 0);
  }
}

}  // namespace
}  // namespace autotallix
