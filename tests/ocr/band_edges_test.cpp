// Where pages are cut into bands: pages of known layout rendered at 300 dpi by Ghostscript (some
// with a scan's specks added by ImageMagick), cut where the text layer would cut them, and then
// given their text layer in bands and whole, to show that the bands lose no word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>

#include "ocr/band_edges.hpp"
#include "ocr/text_layer_writer.hpp"
#include "pdf/pdf_conversion.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

namespace fs = std::filesystem;
using test::run;

constexpr double kDpi = 300;
constexpr double kPageWidth = 420, kPageHeight = 576;  // points

// Rows of the page, in points from its top, that no cut may cross.
struct Rows {
  double top = 0, bottom = 0;
  std::string what;
};

// A page set in PostScript from the top down, with what it holds: the rows of each line (its
// accents and descenders included), of each rule, table and picture, and its words in order.
class PageLayout {
 public:
  PageLayout() : ps_("%!PS\n<< /PageSize [420 576] >> setpagedevice\n") {
    // Latin-1 for the accents.
    for (const char* font : {"Helvetica", "Times-Roman"}) {
      ps_ += "/" + std::string(font) + " findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse}"
             " forall /Encoding ISOLatin1Encoding def currentdict end /" + font + "-L exch definefont pop\n";
    }
  }

  /// Lines of text, `leading` points apart, after `space` points.
  PageLayout& paragraph(const std::vector<std::string>& lines, double space = 14, double size = 11,
                        double leading = 13) {
    y_ += space;
    font("Helvetica-L", size);
    for (const std::string& line : lines) {
      const double baseline = y_ + size;
      show(36, baseline, line);
      text(baseline, size, line);
      y_ += leading;
    }
    return *this;
  }

  /// Two columns of lines side by side.
  PageLayout& columns(const std::vector<std::string>& left, const std::vector<std::string>& right) {
    y_ += 14;
    font("Times-Roman-L", 11);
    const double top = y_;
    for (std::size_t i = 0; i < left.size(); ++i) show(36, y_ + 11 + 13.0 * i, left[i]);
    for (std::size_t i = 0; i < right.size(); ++i) show(228, y_ + 11 + 13.0 * i, right[i]);
    for (const auto* column : {&left, &right}) {
      for (const std::string& line : *column) addWords(line);
    }
    y_ += 13.0 * std::max(left.size(), right.size());
    keep_.push_back({top - 3, y_ + 3, "the columns"});
    return *this;
  }

  /// A thin rule across the page.
  PageLayout& rule(double space = 10) {
    y_ += space;
    ps_ += "0.4 setlinewidth 36 " + at(y_) + " moveto 384 " + at(y_) + " lineto stroke\n";
    keep_.push_back({y_ - 1, y_ + 1, "the rule"});
    y_ += 2;
    return *this;
  }

  /// A table with ruled cells, row by row.
  PageLayout& table(const std::vector<std::vector<std::string>>& rows) {
    y_ += 14;
    const double top = y_, height = 20, width = 110;
    font("Helvetica-L", 10);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        show(42 + width * c, top + height * r + 14, rows[r][c]);
        addWords(rows[r][c]);
      }
    }
    const double bottom = top + height * rows.size(), right = 36 + width * rows[0].size();
    ps_ += "0.5 setlinewidth\n";
    for (std::size_t r = 0; r <= rows.size(); ++r) {
      ps_ += "36 " + at(top + height * r) + " moveto " + std::to_string(right) + " " + at(top + height * r) +
             " lineto stroke\n";
    }
    for (std::size_t c = 0; c <= rows[0].size(); ++c) {
      const std::string x = std::to_string(36 + width * c);
      ps_ += x + " " + at(top) + " moveto " + x + " " + at(bottom) + " lineto stroke\n";
    }
    keep_.push_back({top - 1, bottom + 1, "the table"});
    y_ = bottom;
    return *this;
  }

  /// A picture of many tones, like a photograph, `height` points high and most of the width.
  PageLayout& photograph(double height) {
    y_ += 14;
    // Tones that change smoothly across with a pattern of their own: halftoned on a bi-level
    // page, shades of grey on a grey one.
    std::string samples;
    std::uint32_t state = 12345;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        state = state * 1103515245u + 12345u;
        const int tone = (x * 3 + y * 2 + static_cast<int>((state >> 16) % 64)) % 256;
        static const char* digits = "0123456789abcdef";
        samples += digits[tone >> 4];
        samples += digits[tone & 15];
      }
    }
    ps_ += "gsave 36 " + at(y_ + height) + " translate 300 " + std::to_string(height) +
           " scale 64 48 8 [64 0 0 -48 0 48] <" + samples + "> image grestore\n";
    keep_.push_back({y_, y_ + height, "the photograph"});
    y_ += height;
    return *this;
  }

  std::string postScript() const { return ps_ + "showpage\n"; }
  const std::vector<Rows>& keepWhole() const { return keep_; }
  const std::vector<Rows>& lines() const { return lines_; }
  const std::vector<std::string>& words() const { return words_; }

 private:
  static std::string at(double fromTop) { return std::to_string(kPageHeight - fromTop); }
  void font(const std::string& name, double size) {
    ps_ += "/" + name + " findfont " + std::to_string(size) + " scalefont setfont\n";
  }
  void show(double x, double baseline, const std::string& line) {
    ps_ += std::to_string(x) + " " + at(baseline) + " moveto (" + line + ") show\n";
  }
  // A line's rows: from its accents (a capital's accent reaches about 0.95 of the size above
  // the baseline) to its descenders (about a quarter below).
  void text(double baseline, double size, const std::string& line) {
    lines_.push_back({baseline - 0.95 * size, baseline + 0.25 * size, line});
    keep_.push_back(lines_.back());
    addWords(line);
  }
  void addWords(const std::string& line) {
    std::istringstream in(line);
    // Words with accents are left out of those to read back: whether the engine's English
    // reads them is not the bands' doing.
    for (std::string word; in >> word;) {
      if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        words_.push_back(word);
      }
    }
  }

  std::string ps_;
  double y_ = 20;
  std::vector<Rows> keep_, lines_;
  std::vector<std::string> words_;
};

// A raster of a PBM (one bit, 1 white after the swap) or PGM (eight-bit grey) file.
Raster readRaster(const fs::path& path) {
  std::istringstream in(test::readFile(path));
  // The header's fields, passing over comments.
  const auto field = [&in] {
    std::string token;
    while (in >> token && token[0] == '#') std::getline(in, token);
    return token;
  };
  const std::string magic = field();
  const int width = std::stoi(field()), height = std::stoi(field());
  if (magic == "P5") field();  // the levels
  in.get();
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.dpi = kDpi;
  raster.bytesPerPixel = magic == "P4" ? 0 : 1;
  raster.bytesPerLine = magic == "P4" ? (width + 7) / 8 : width;
  raster.pixels.resize(static_cast<std::size_t>(raster.bytesPerLine) * height);
  in.read(reinterpret_cast<char*>(raster.pixels.data()), static_cast<std::streamsize>(raster.pixels.size()));
  if (magic == "P4") {
    for (std::uint8_t& byte : raster.pixels) byte = static_cast<std::uint8_t>(~byte);  // PBM: 1 is black
  }
  return raster;
}

// The words of a text, as letters and digits: specks read as dots or commas are left out.
std::map<std::string, int> wordCounts(const std::string& text) {
  std::map<std::string, int> counts;
  static const std::regex word("[A-Za-z0-9]{2,}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    ++counts[it->str()];
  }
  return counts;
}

// The words of `expected` that `found` lacks.
std::vector<std::string> missing(const std::vector<std::string>& expected, std::map<std::string, int> found) {
  std::vector<std::string> lacking;
  for (const std::string& text : expected) {
    for (const auto& [word, n] : wordCounts(text)) {
      for (int i = 0; i < n; ++i) {
        if (found[word]-- <= 0) lacking.push_back(word);
      }
    }
  }
  return lacking;
}

struct PageCase {
  const char* name;     // of the test
  PageLayout layout;
  const char* degrade;  // ImageMagick's options for the scan
  bool grey = false;
  int cuts = 1;         // the cuts at least, of four bands
  bool asClean = false; // cut where the same page, clean and bi-level, is cut
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kProse = {
    "Scanning many pages at once needs a feeder that",
    "never jams and a driver that reports every sheet",
    "it has pulled in, one by one, so that no page is",
    "ever lost on the way into the quiet archive."};
const std::vector<std::string> kDescenders = {
    "Jumpy quaggy gypsy pygmy jiggly yappy puppy gap",
    "quietly gauging jogging, hopping and typing jpg"};
const std::vector<std::string> kAccents = {
    "\311COLE \334BER \300GUA \326STERREICH \305RHUS \307A",
    "Every archive keeps its pages in the order scanned."};
const std::vector<std::string> kMore = {
    "Recognising the text of a page turns each image",
    "into words that a reader can search, select and",
    "copy as they stand, in their own reading order."};

std::vector<PageCase> pageCases() {
  const auto prose = [] {
    PageLayout page;
    page.paragraph(kProse).paragraph(kDescenders).paragraph(kAccents, 16).paragraph(kMore).paragraph(kProse)
        .paragraph(kDescenders).paragraph(kMore).paragraph(kAccents);
    return page;
  };
  PageLayout ruled;
  ruled.paragraph(kProse).paragraph(kMore).rule(16).paragraph(kDescenders, 16).paragraph(kProse)
      .table({{"Item", "Colour", "Price"}, {"Paper", "White", "4.99"}, {"Toner", "Black", "61.50"},
              {"Staples", "Silver", "3.20"}, {"Folders", "Green", "12.75"}})
      .paragraph(kMore).rule(16).paragraph(kAccents, 16);
  PageLayout columns;
  columns.paragraph({"Two columns of prose under a heading"}, 14, 14)
      .columns({"Scanning many pages at once", "needs a feeder that never", "jams and a driver that",
                "reports every sheet it has", "pulled in, one by one, so", "that no page is lost.",
                "", "Every archive keeps its", "pages in the order that", "they were scanned in."},
               {"Recognising the text of a", "page turns each image into", "words that a reader can",
                "search, select and copy", "as they stand, in their", "own reading order.",
                "", "A searchable archive that", "misses pages is not one", "that anybody can use."})
      .paragraph(kMore, 18).paragraph(kProse);
  PageLayout photographed;
  photographed.photograph(200).paragraph({"The loading bay of the warehouse, seen from the gate."}, 8, 9)
      .paragraph(kProse).paragraph(kMore).paragraph(kDescenders).paragraph(kProse).paragraph(kMore)
      .paragraph(kAccents);
  const char* specks = "-seed 7 -attenuate 0.15 +noise Impulse -threshold 50%";
  return {
      {"ProseWithDescendersAndAccents", prose(), "", false, 3},
      {"SpeckledProse", prose(), specks, false, 3, true},
      {"GreyProseOfLowContrastSpeckled", prose(), "+level 40%,75% -seed 7 -attenuate 0.1 +noise Impulse", true, 3,
       true},
      {"ThinRulesAndARuledTable", ruled, specks, false, 2},
      {"TwoColumnsBetweenFullLines", columns, "", false, 1},
      {"APhotographAboveTheText", photographed, "", false, 1},
      {"APhotographAboveTheTextGreyAndSpeckled", photographed, "-seed 7 -attenuate 0.2 +noise Impulse", true, 1},
  };
}

class Bands : public ::testing::TestWithParam<PageCase> {
 protected:
  // The page rendered at 300 dpi and degraded, as a PBM or PGM file.
  fs::path scanned(const PageLayout& layout, const std::string& name, const char* degrade, bool grey) {
    const fs::path base = ts.dir / name;
    std::ofstream(base.string() + ".ps") << layout.postScript();
    const fs::path scan = base.string() + (grey ? ".pgm" : ".pbm");
    EXPECT_EQ(run("gs -q -dSAFER -dBATCH -dNOPAUSE -r300 " +
                  std::string(grey ? "-dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=pgmraw" : "-sDEVICE=pbmraw") +
                  " -o '" + base.string() + ".rendered' '" + base.string() + ".ps'"),
              0);
    EXPECT_EQ(run("convert '" + base.string() + ".rendered' " + degrade + " '" + scan.string() + "'"), 0);
    return scan;
  }

  test::TestState ts;
};

// The page is cut between its lines, never through a line (its accents and descenders), a
// rule, a table or a photograph, nor across the columns; a speckled page where the clean one is;
// and the page recognised in those bands gives back every word it gives whole.
TEST_P(Bands, AreCutBetweenLinesAndLoseNoWord) {
  const PageCase& c = GetParam();
  ts.state.g_strPath = ts.dir.str();
  const fs::path scan = scanned(c.layout, "page", c.degrade, c.grey);
  const Raster raster = readRaster(scan);
  ASSERT_GT(raster.height, 2000);

  const std::vector<int> edges = bandEdges(raster, 4);
  ASSERT_EQ(edges.size(), 5u);
  EXPECT_EQ(edges.front(), 0);
  EXPECT_EQ(edges.back(), raster.height);
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
  if (c.asClean) {
    const std::vector<int> clean = bandEdges(readRaster(scanned(c.layout, "clean", "", false)), 4);
    for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], clean[i], 3) << "edge " << i;
  }
  std::vector<int> cuts;
  for (std::size_t i = 1; i + 1 < edges.size(); ++i) {
    if (edges[i] > edges[i - 1] && edges[i] < raster.height) cuts.push_back(edges[i]);
  }
  EXPECT_GE(static_cast<int>(cuts.size()), c.cuts);
  const double rowsPerPoint = kDpi / 72;
  for (const int cut : cuts) {
    for (const Rows& rows : c.layout.keepWhole()) {
      EXPECT_FALSE(cut >= rows.top * rowsPerPoint && cut <= rows.bottom * rowsPerPoint)
          << "row " << cut << " cuts " << rows.what;
    }
  }
  // The bands hold like shares of the lines, whatever else the page holds.
  std::vector<int> linesIn(edges.size() - 1, 0);
  for (const Rows& line : c.layout.lines()) {
    const double middle = (line.top + line.bottom) / 2 * rowsPerPoint;
    for (std::size_t b = 0; b + 1 < edges.size(); ++b) linesIn[b] += middle >= edges[b] && middle < edges[b + 1];
  }
  const int most = *std::max_element(linesIn.begin(), linesIn.end());
  EXPECT_LE(most, static_cast<int>(c.layout.lines().size()) * 2 / (static_cast<int>(cuts.size()) + 1))
      << "the heaviest band holds " << most << " of " << c.layout.lines().size() << " lines";

  // Recognised in bands (four workers on one page) and whole (one): the bands lose no word.
  const fs::path tiff = ts.dir / "page.tif";
  ASSERT_EQ(run("convert '" + scan.string() + "' -density 300 -units PixelsPerInch " +
                (c.grey ? "-compress LZW" : "-compress Group4") + " '" + tiff.string() + "'"),
            0);
  std::map<int, std::vector<std::string>> lacking;
  for (const int workers : {1, 4}) {
    const fs::path pdf = ts.dir / ("page-" + std::to_string(workers) + ".pdf");
    convertTiffFile(ts.state, tiff.string(), pdf.string());
    TextLayerOptions options;
    options.languages = "eng";
    options.threads = workers;
    EXPECT_EQ(addTextLayer(pdf.string(), options).recognised, 1);
    std::string text;
    run("pdftotext '" + pdf.string() + "' -", &text);
    lacking[workers] = missing(c.layout.words(), wordCounts(text));
  }
  EXPECT_LE(lacking[1].size(), c.layout.words().size() / 50) << "whole, the page reads badly";
  for (const std::string& word : lacking[4]) {
    const auto at = std::find(lacking[1].begin(), lacking[1].end(), word);
    if (at != lacking[1].end()) {
      lacking[1].erase(at);
    } else {
      ADD_FAILURE() << "lost in bands: " << word;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, Bands, ::testing::ValuesIn(pageCases()),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace autotallix
