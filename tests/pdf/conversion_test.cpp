// TIFF to PDF: every compression and colour layout round-trips pixel for pixel, the data is
// copied where PDF has the TIFF's filter, pages have the size of the scan, and failures give
// the toolkit's result codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <fstream>

#include "core/error.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/tiff_fixture.hpp"
#include "pdf/tiff_to_pdf.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::TiffFixturePage;

// Builds TIFFs from fixture pages, converts them with the built-in toolkit and inspects the PDFs
// with outside tools: qpdf for validity, pdfinfo and pdfimages for structure, and a renderer for
// pixels. Small page builders feed a table whose rows give a layout, the route its data should
// take (copied as stored, or decoded to samples) and the image kind expected in the PDF. The later
// tests cover CMYK samples, page size and failures, where the result number tells a bad input from
// an output that cannot be written.
struct RoundTripCase {
  const char* name;
  std::vector<TiffFixturePage> pages;
  PixelSource source;     // what the conversion should do with page 1
  const char* imageKind;  // pdfimages' "enc" column for page 1's images
};

TiffFixturePage bitonal(std::uint16_t compression) {
  TiffFixturePage p;
  p.bitsPerSample = 1;
  p.photometric = PHOTOMETRIC_MINISWHITE;
  p.compression = compression;
  return p;
}

// Takes the page by value and returns the changed copy, so a table row can adjust one or two
// fields of a builder's page inside an initializer.
template <typename F>
TiffFixturePage with(TiffFixturePage page, F change) {
  change(page);
  return page;
}

TiffFixturePage rgb(std::uint16_t compression) {
  TiffFixturePage p;
  p.samplesPerPixel = 3;
  p.photometric = PHOTOMETRIC_RGB;
  p.compression = compression;
  return p;
}

// Sets the compression alone; sample count, bit depth and photometric stay at the fixture's
// defaults.
TiffFixturePage gray(std::uint16_t compression) {
  TiffFixturePage p;
  p.compression = compression;
  return p;
}

// Neighbouring rows differ in one property to show what decides the route. For example, 16-bit
// gray is copied when big-endian, the byte order PDF uses for 16-bit samples, and decoded when
// little-endian. Likewise LZW is copied with pixels interleaved, but decoded with separate planes
// or with fill order 2. A new row needs the source and image kind of its first page only, even
// when it has several pages.
std::vector<RoundTripCase> roundTripCases() {
  return {
      {"g4_one_strip", {bitonal(COMPRESSION_CCITTFAX4)}, PixelSource::Copy, "ccitt"},
      {"g4_strips_of_16_rows", {with(bitonal(COMPRESSION_CCITTFAX4), [](auto& p) { p.rowsPerStrip = 16; })},
       PixelSource::Copy, "ccitt"},
      {"g4_fill_order_2", {with(bitonal(COMPRESSION_CCITTFAX4), [](auto& p) { p.fillOrder = FILLORDER_LSB2MSB; })},
       PixelSource::Copy, "ccitt"},
      {"g4_min_is_black",
       {with(bitonal(COMPRESSION_CCITTFAX4), [](auto& p) { p.photometric = PHOTOMETRIC_MINISBLACK; })},
       PixelSource::Copy, "ccitt"},
      {"g4_tiled", {with(bitonal(COMPRESSION_CCITTFAX4), [](auto& p) { p.tileSize = 32; })}, PixelSource::Copy,
       "ccitt"},
      {"g3_one_dimensional", {bitonal(COMPRESSION_CCITTFAX3)}, PixelSource::Copy, "ccitt"},
      {"g3_two_dimensional",
       {with(bitonal(COMPRESSION_CCITTFAX3), [](auto& p) { p.group3Options = GROUP3OPT_2DENCODING; })},
       PixelSource::Copy, "ccitt"},
      {"g3_fill_bits", {with(bitonal(COMPRESSION_CCITTFAX3), [](auto& p) { p.group3Options = GROUP3OPT_FILLBITS; })},
       PixelSource::Samples, "image"},
      {"bitonal_lzw", {bitonal(COMPRESSION_LZW)}, PixelSource::Copy, "image"},
      {"bitonal_packbits", {bitonal(COMPRESSION_PACKBITS)}, PixelSource::Samples, "image"},
      {"gray_lzw_predictor_strips",
       {with(gray(COMPRESSION_LZW), [](auto& p) { p.predictor = 2; p.rowsPerStrip = 8; })}, PixelSource::Copy,
       "image"},
      {"gray_uncompressed_min_is_white",
       {with(gray(COMPRESSION_NONE), [](auto& p) { p.photometric = PHOTOMETRIC_MINISWHITE; })},
       PixelSource::Samples, "image"},
      {"gray_4_bit_deflate", {with(gray(COMPRESSION_ADOBE_DEFLATE), [](auto& p) { p.bitsPerSample = 4; })},
       PixelSource::Copy, "image"},
      {"gray_16_bit_little_endian", {with(gray(COMPRESSION_ADOBE_DEFLATE), [](auto& p) { p.bitsPerSample = 16; })},
       PixelSource::Samples, "image"},
      {"gray_16_bit_big_endian",
       {with(gray(COMPRESSION_ADOBE_DEFLATE), [](auto& p) { p.bitsPerSample = 16; p.bigEndian = true; })},
       PixelSource::Copy, "image"},
      {"gray_jpeg", {with(gray(COMPRESSION_JPEG), [](auto& p) { p.rowsPerStrip = 16; })}, PixelSource::Copy, "jpeg"},
      {"rgb_deflate_predictor", {with(rgb(COMPRESSION_ADOBE_DEFLATE), [](auto& p) { p.predictor = 2; })},
       PixelSource::Copy, "image"},
      {"rgb_deflate_tiled", {with(rgb(COMPRESSION_ADOBE_DEFLATE), [](auto& p) { p.tileSize = 16; })},
       PixelSource::Copy, "image"},
      {"rgb_lzw_planar", {with(rgb(COMPRESSION_LZW), [](auto& p) { p.planar = PLANARCONFIG_SEPARATE; })},
       PixelSource::Samples, "image"},
      {"rgb_lzw_fill_order_2", {with(rgb(COMPRESSION_LZW), [](auto& p) { p.fillOrder = FILLORDER_LSB2MSB; })},
       PixelSource::Samples, "image"},
      {"rgb_jpeg_ycbcr_strips",
       {with(rgb(COMPRESSION_JPEG), [](auto& p) { p.photometric = PHOTOMETRIC_YCBCR; p.rowsPerStrip = 16; })},
       PixelSource::Copy, "jpeg"},
      {"rgb_jpeg_ycbcr_tiled",
       {with(rgb(COMPRESSION_JPEG), [](auto& p) { p.photometric = PHOTOMETRIC_YCBCR; p.tileSize = 16; })},
       PixelSource::Copy, "jpeg"},
      {"palette_8_bit_lzw",
       {with(gray(COMPRESSION_LZW), [](auto& p) { p.photometric = PHOTOMETRIC_PALETTE; })}, PixelSource::Copy,
       "image"},
      {"palette_4_bit_packbits",
       {with(gray(COMPRESSION_PACKBITS), [](auto& p) { p.photometric = PHOTOMETRIC_PALETTE; p.bitsPerSample = 4; })},
       PixelSource::Samples, "image"},
      {"three_pages_mixed",
       {bitonal(COMPRESSION_CCITTFAX4), with(gray(COMPRESSION_LZW), [](auto& p) { p.predictor = 2; }),
        with(rgb(COMPRESSION_JPEG), [](auto& p) { p.photometric = PHOTOMETRIC_YCBCR; })},
       PixelSource::Copy, "ccitt"},
  };
}

int pdfPageCount(const std::string& pdf) {
  std::string info;
  test::run("pdfinfo '" + pdf + "'", &info);
  const auto at = info.find("Pages:");
  // The 6 skips the label "Pages:", and atoi passes over the padding before the number. Without
  // the label, as when pdfinfo fails, the result is -1, which matches no page count.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

TEST(TiffToPdf, EveryLayoutRoundTripsPixelForPixel) {
  for (const RoundTripCase& c : roundTripCases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string tiff = (dir / "in.tif").string();
    const std::string pdf = (dir / "out.pdf").string();
    test::writeTiff(tiff, c.pages);

    // Checks the plan for page 1 alone; the later pages of a mixed file are covered by the pixel
    // comparison below.
    EXPECT_EQ(planTiff(tiff)[0].source, c.source);
    const auto toolkit = makeBuiltinPdfToolkit();
    // A fatal check leaves the whole test, not just this row, so the rows after a failing one do
    // not run.
    ASSERT_EQ(toolkit->TIFFToPDF(tiff, pdf), 1) << toolkit->errorText();
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    ASSERT_EQ(pdfPageCount(pdf), static_cast<int>(c.pages.size()));

    std::string images;
    test::run("pdfimages -list -f 1 -l 1 '" + pdf + "'", &images);
    EXPECT_NE(images.find(std::string(" ") + c.imageKind + " "), std::string::npos) << images;

    for (std::size_t page = 0; page < c.pages.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      const test::RgbImage expected = test::readRgb(tiff, static_cast<int>(page));
      // Rendering at the page's own resolution gives one output pixel for each TIFF pixel, so the
      // images can be compared without scaling.
      const test::RgbImage rendered = test::renderPage(pdf, static_cast<int>(page), c.pages[page].dpi, dir.str());
      const test::Difference d = test::compare(expected, rendered);
      EXPECT_TRUE(d.sameSize) << rendered.width << "x" << rendered.height;
      EXPECT_EQ(d.pixels, 0u) << "largest difference " << d.largest;
    }
  }
}

// CMYK goes through as DeviceCMYK: its samples are compared as they are (a rendering would
// depend on the renderer's CMYK to RGB formula).
TEST(TiffToPdf, CmykKeepsItsSamples) {
  // In the round-trip table contiguous LZW is copied and uncompressed data is decoded, so the pair
  // aims at both routes.
  for (const std::uint16_t compression : {COMPRESSION_LZW, COMPRESSION_NONE}) {
    SCOPED_TRACE(compression);
    test::TempDir dir;
    const std::string tiff = (dir / "cmyk.tif").string();
    // Starts from the RGB page for its compression, then replaces the sample count and photometric
    // to make four inks.
    TiffFixturePage page = rgb(compression);
    page.samplesPerPixel = 4;
    page.photometric = PHOTOMETRIC_SEPARATED;
    test::writeTiff(tiff, {page});
    ASSERT_EQ(makeBuiltinPdfToolkit()->TIFFToPDF(tiff, (dir / "cmyk.pdf").string()), 1);
    std::string list;
    test::run("pdfimages -list '" + (dir / "cmyk.pdf").string() + "'", &list);
    EXPECT_NE(list.find(" cmyk "), std::string::npos) << list;
    ASSERT_EQ(test::run("pdfimages -tiff '" + (dir / "cmyk.pdf").string() + "' '" + (dir / "x").string() + "'"), 0);
    // pdfimages numbers its output from 000, so this is the first image it extracted. The
    // comparison with the whole TIFF page therefore expects that page to be a single image in the
    // PDF.
    EXPECT_EQ(test::readSamples8((dir / "x-000.tif").string()), test::readSamples8(tiff));
  }
}

struct PageSizeCase {
  const char* name;
  std::uint32_t width, height;
  float dpi;
  std::uint16_t unit;
  const char* expected;  // pdfinfo's "Page size" text
};

TEST(TiffToPdf, PageSizeFollowsTheResolution) {
  // Points are pixels * 72 / dpi: 2480 * 72 / 300 = 595.2 and 1700 * 72 / 200 = 612. In the
  // centimetre row 39.370079 per centimetre is 100 per inch, so 827 pixels give 595.44. With no
  // resolution, or with a unit of none, one pixel becomes one point, and the 150 in the last row
  // is ignored.
  const PageSizeCase cases[] = {
      {"a4_300_dpi", 2480, 3508, 300, RESUNIT_INCH, "595.2 x 841.92 pts (A4)"},
      {"letter_200_dpi", 1700, 2200, 200, RESUNIT_INCH, "612 x 792 pts (letter)"},
      {"per_centimetre", 827, 1169, 39.370079f, RESUNIT_CENTIMETER, "595.44 x 841.68 pts"},
      {"no_resolution_is_72_dpi", 300, 200, 0, RESUNIT_INCH, "300 x 200 pts"},
      {"unit_none_is_72_dpi", 300, 200, 150, RESUNIT_NONE, "300 x 200 pts"},
  };
  for (const PageSizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TiffFixturePage page = bitonal(COMPRESSION_CCITTFAX4);
    page.width = c.width;
    page.height = c.height;
    page.dpi = c.dpi;
    page.resolutionUnit = c.unit;
    test::writeTiff((dir / "in.tif").string(), {page});
    ASSERT_EQ(makeBuiltinPdfToolkit()->TIFFToPDF((dir / "in.tif").string(), (dir / "out.pdf").string()), 1);
    std::string info;
    test::run("pdfinfo '" + (dir / "out.pdf").string() + "'", &info);
    // The padding after the label has to match pdfinfo's column exactly. Text after the expected
    // part, such as a paper name, does not matter.
    EXPECT_NE(info.find(std::string("Page size:       ") + c.expected), std::string::npos) << info;
  }
}

TEST(TiffToPdf, ResultCodesSayWhatFailed) {
  test::TempDir dir;
  const std::string tiff = (dir / "in.tif").string();
  test::writeTiff(tiff, {bitonal(COMPRESSION_CCITTFAX4)});
  std::ofstream(dir / "text.tif") << "this is not a TIFF file";
  ::mkdir((dir / "folder.tif").c_str(), 0755);

  struct Case {
    const char* name;
    std::string input, output;
    std::int32_t result;
    const char* textPart;
  };
  // An input that is there but is no TIFF gives 97, even when it is a folder; one that does not
  // exist gives 99. Trouble with the output gives 98, and those rows use the valid TIFF so that
  // the input cannot be the cause.
  const Case cases[] = {
      {"not_a_tiff", (dir / "text.tif").string(), (dir / "a.pdf").string(), 97, "Invalid TIFF"},
      {"a_folder", (dir / "folder.tif").string(), (dir / "b.pdf").string(), 97, "Invalid TIFF"},
      {"missing_input", (dir / "missing.tif").string(), (dir / "c.pdf").string(), 99, "No such file"},
      {"missing_output_folder", tiff, (dir / "no/such/d.pdf").string(), 98, "no/such/d.pdf"},
      {"output_is_a_folder", tiff, (dir / "folder.tif").string(), 98, "folder.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto toolkit = makeBuiltinPdfToolkit();
    EXPECT_EQ(toolkit->TIFFToPDF(c.input, c.output), c.result);
    EXPECT_NE(toolkit->errorText().find(c.textPart), std::string::npos) << toolkit->errorText();
  }
  // Nothing is left behind beside the outputs.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The three are in.tif, text.tif and folder.tif. The iterator does not descend, so folder.tif
  // counts as one entry.
  EXPECT_EQ(entries, 3u);
}

// A conversion that fails part way (a page whose data cannot be decoded) leaves the PDF that
// was there before untouched and no temporary file.
TEST(TiffToPdf, FailedConversionLeavesTheOldPdfIntact) {
  test::TempDir dir;
  const std::string tiff = (dir / "in.tif").string();
  const std::string pdf = (dir / "Doc.pdf").string();
  // A readable first page lets the failure come from page 2, after the conversion has had a good
  // page to work on.
  TiffFixturePage good = rgb(COMPRESSION_NONE);
  TiffFixturePage broken = rgb(COMPRESSION_LZW);
  broken.planar = PLANARCONFIG_SEPARATE;  // decoded, not copied
  test::writeTiff(tiff, {good, broken});
  // Damage the last strip of page 2: LZW data that does not decode.
  {
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    // Directories count from 0, so 1 selects page 2.
    TIFFSetDirectory(tif, 1);
    // With separate planes each sample has strips of its own, so with one strip per plane index 2
    // is the third colour. The offset and length are fetched now because the file is patched
    // without libtiff after the handle is closed.
    const std::uint64_t offset = TIFFGetStrileOffset(tif, 2);
    const std::uint64_t length = TIFFGetStrileByteCount(tif, 2);
    TIFFClose(tif);
    // Opening for both reading and writing keeps the existing contents; writing alone would empty
    // the file.
    std::fstream file(tiff, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    // Exactly as long as the strip it replaces, so the directories and the other strips keep their
    // places. All one bits read as the 9-bit code 511, where TIFF's LZW data should begin with the
    // clear code 256.
    const std::string junk(length, '\xFF');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  std::ofstream(pdf) << "the old PDF";
  const auto toolkit = makeBuiltinPdfToolkit();
  // The fault is in the input, so the code is 97 although the output already exists and is
  // writable.
  EXPECT_EQ(toolkit->TIFFToPDF(tiff, pdf), 97);
  EXPECT_EQ(test::readFile(pdf), "the old PDF");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only in.tif and Doc.pdf may remain; a leftover temporary file would make three.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace autotallix
