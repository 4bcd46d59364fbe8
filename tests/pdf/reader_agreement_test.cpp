// What other programs' TIFFs become: poppler and Ghostscript both draw the PDF page as an
// image viewer shows the TIFF, for JPEG in its colour codings, every orientation and alpha.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "pdf/pdf_toolkit.hpp"
#include "pdf/tiff_fixture.hpp"
#include "pdf/tiff_to_pdf.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

void shell(const std::string& command) {
  std::string output;
  ASSERT_EQ(test::run(command + " 2>&1", &output), 0) << command << "\n" << output;
}

void convert(const std::string& tiff, const std::string& pdf) {
  const auto toolkit = makeBuiltinPdfToolkit();
  ASSERT_EQ(toolkit->TIFFToPDF(tiff, pdf), 1) << toolkit->errorText();
  ASSERT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
}

// Both readers against the reference, pixel for pixel within `tolerance`; at most `stray`
// pixels (JPEG decoders differ in rounding and in upsampling at colour edges) further off.
void expectBothReadersDraw(const test::RgbImage& expected, const std::string& pdf, const test::TempDir& dir,
                           int tolerance, std::size_t stray = 0) {
  const std::pair<const char*, test::RgbImage> renders[] = {
      {"poppler", test::renderPage(pdf, 0, 72, dir.str())},
      {"ghostscript", test::renderWithGhostscript(pdf, 0, 72, dir.str())},
  };
  for (const auto& [reader, rendered] : renders) {
    SCOPED_TRACE(reader);
    const test::Difference d = test::compare(expected, rendered, tolerance);
    EXPECT_TRUE(d.sameSize) << rendered.width << "x" << rendered.height;
    EXPECT_LE(d.pixels, stray) << "largest difference " << d.largest;
  }
}

// The source picture: flat white paper (where a wrong colour coding shows most), colour and
// fine detail. 160 x 120 pixels at 72 dpi.
void makePicture(const std::string& path, const std::string& options) {
  shell("convert logo: -resize 160x120! -density 72 -units PixelsPerInch " + options + " '" + path + "'");
}

TEST(ReaderAgreement, JpegInEveryColourCodingIsDrawnRight) {
  struct Case {
    const char* name;
    const char* make;  // from picture.tif to in.tif
  };
  const Case cases[] = {
      {"rgb_as_imagemagick_writes_it", "convert picture.tif -compress JPEG in.tif"},
      {"rgb_in_strips", "convert picture.tif -compress JPEG -define tiff:rows-per-strip=16 in.tif"},
      {"rgb_by_tiffcp", "tiffcp -c jpeg:r -r 16 picture.tif in.tif"},
      {"ycbcr_subsampled_by_tiffcp", "tiffcp -c jpeg -r 16 picture.tif in.tif"},
      {"ycbcr_tiled", "tiffcp -c jpeg -t -w 32 -l 32 picture.tif in.tif"},
      {"grey", "convert picture.tif -colorspace gray -compress JPEG in.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    makePicture((dir / "picture.tif").string(), "-compress none");
    shell("cd '" + dir.str() + "' && " + c.make);
    const std::string tiff = (dir / "in.tif").string(), pdf = (dir / "out.pdf").string();
    ASSERT_EQ(planTiff(tiff)[0].source, PixelSource::Copy);  // the JPEG data goes in as it is
    convert(tiff, pdf);
    // libjpeg through libtiff is the reference; a reader that takes RGB for YCbCr is off by
    // far more than this on every pixel.
    expectBothReadersDraw(test::readRgb(tiff, 0), pdf, dir, 12, 160 * 120 / 50);
  }
}

struct OrientationCase {
  std::uint16_t orientation;
  const char* pageSize;  // pdfinfo's, for a 60 x 40 pixel page at 72 x 144 dpi
};

TEST(ReaderAgreement, EveryOrientationIsShownAsImageViewersShowIt) {
  const OrientationCase cases[] = {
      {1, "60 x 20 pts"}, {2, "60 x 20 pts"}, {3, "60 x 20 pts"}, {4, "60 x 20 pts"},
      {5, "20 x 60 pts"}, {6, "20 x 60 pts"}, {7, "20 x 60 pts"}, {8, "20 x 60 pts"},
  };
  // An asymmetric picture, as copied data (LZW, one strip), as many strips (Group 4, 8 rows
  // each) and re-encoded (with alpha).
  struct Kind {
    const char* name;
    const char* options;
    PixelSource source;
  };
  const Kind kinds[] = {
      {"lzw", "-alpha off -depth 8 -compress lzw", PixelSource::Copy},
      {"group4_strips", "-alpha off -threshold 60% -type bilevel -compress group4 -define tiff:rows-per-strip=8",
       PixelSource::Copy},
      {"with_alpha", "-depth 8 -alpha set -channel A -fx 'i/w' +channel -compress lzw", PixelSource::Samples},
  };
  for (const Kind& kind : kinds) {
    for (const OrientationCase& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " orientation " + std::to_string(c.orientation));
      test::TempDir dir;
      const std::string tiff = (dir / "in.tif").string(), pdf = (dir / "out.pdf").string();
      shell("convert -size 60x40 xc:white -fill red -draw 'rectangle 0,0 20,10' -fill blue "
            "-draw 'rectangle 40,28 59,39' -fill green -draw 'rectangle 0,30 10,39' -density 72 "
            "-units PixelsPerInch " + std::string(kind.options) + " '" + tiff + "'");
      shell("tiffset -s 274 " + std::to_string(c.orientation) + " '" + tiff + "'");
      EXPECT_EQ(planTiff(tiff)[0].source, kind.source);
      convert(tiff, pdf);
      expectBothReadersDraw(test::imageMagickView(tiff, dir.str()), pdf, dir, 2);

      // Rows of half the height of a column: the page keeps its size when turned.
      shell("tiffset -s 283 144 '" + tiff + "'");
      convert(tiff, pdf);
      std::string info;
      test::run("pdfinfo '" + pdf + "'", &info);
      EXPECT_NE(info.find(std::string("Page size:       ") + c.pageSize), std::string::npos) << info;
    }
  }
}

TEST(ReaderAgreement, AlphaBecomesASoftMaskDrawnOnWhite) {
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"rgb_unassociated_8_bit", "-depth 8"},
      {"rgb_premultiplied_8_bit", "-depth 8 -define tiff:alpha=associated"},
      {"rgb_unassociated_16_bit", "-depth 16"},
      {"rgb_premultiplied_16_bit", "-depth 16 -define tiff:alpha=associated"},
      {"grey_unassociated", "-colorspace gray -depth 8"},
      {"grey_premultiplied", "-colorspace gray -depth 8 -define tiff:alpha=associated"},
      {"rgb_tiled", "-depth 8 -define tiff:tile-geometry=32x32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string tiff = (dir / "in.tif").string(), pdf = (dir / "out.pdf").string();
    // Alpha from clear on the left to opaque on the right, over the whole picture: pixels
    // under low alpha show whether colour was kept and premultiplied colour undone.
    makePicture(tiff, "-alpha set -channel A -fx 'i/w' +channel -compress lzw " + std::string(c.options));
    convert(tiff, pdf);
    std::string images;
    test::run("pdfimages -list '" + pdf + "'", &images);
    EXPECT_NE(images.find(" smask "), std::string::npos) << images;
    // 16-bit samples drawn at 8 bits, and premultiplied 8-bit colour made unassociated again,
    // round to within a few levels.
    expectBothReadersDraw(test::imageMagickView(tiff, dir.str()), pdf, dir, 3);
  }
  // libtiff's own writing, in strips: the alpha sample of every pixel pattern differs.
  test::TempDir dir;
  const std::string tiff = (dir / "in.tif").string(), pdf = (dir / "out.pdf").string();
  test::TiffFixturePage page;
  page.samplesPerPixel = 3;
  page.photometric = PHOTOMETRIC_RGB;
  page.compression = COMPRESSION_LZW;
  page.rowsPerStrip = 8;
  page.alpha = true;
  test::writeTiff(tiff, {page});
  EXPECT_EQ(planTiff(tiff)[0].source, PixelSource::Samples);
  convert(tiff, pdf);
  expectBothReadersDraw(test::imageMagickView(tiff, dir.str()), pdf, dir, 3);
}

}  // namespace
}  // namespace autotallix
