// TIFFs that other programs made badly or on purpose: a file whose pages cannot all be read is
// a failed conversion that names the page, resource bombs are refused by the limit they pass,
// and a conversion never writes over its own input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <fstream>
#include <functional>

#include "pdf/pdf_conversion.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/tiff_fixture.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

// Gives the converter TIFFs that are cut short, claim huge sizes or are also the output, and
// checks the result code and the wording of the error. The inputs come from a byte-by-byte writer,
// from ImageMagick with damage done afterwards, and from the shared fixture. The toolkit is called
// directly, and two of the tests then repeat the conversion one level up, through the job's
// function or the command line, and compare the TIFF's bytes with those read beforehand. Each case
// works in its own folder, so nothing left by one can affect the next.
std::size_t entriesIn(const std::filesystem::path& dir) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
  return entries;
}

// One page written byte by byte, for tag values that libtiff refuses to write: every strip
// points at the same block of `blockSize` bytes.
struct RawPage {
  std::uint32_t width = 16, height = 16, rowsPerStrip = 16;
  // Written as the count of the strip tags and not derived from the height, so a page may claim
  // more rows than its strips cover.
  std::uint32_t strips = 1;
  std::uint32_t blockSize = 64;
  std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
};

// Lays the file out as an 8-byte header, the data block, the directory and, for several strips,
// the offset and count arrays. With the default page the block is at 8, the directory at 8 + 64 =
// 72 and its end at 72 + 2 + 120 + 4 = 198.
void writeRawTiff(const std::string& path, const RawPage& page) {
  std::string file = "II*";
  // The zero is added separately because a string built from a literal stops at its first null.
  // "II", 42 and 0 mark a little-endian classic TIFF, which is why put16 and put32 write the low
  // byte first.
  file += '\0';
  auto put16 = [&](std::uint32_t v) { file += static_cast<char>(v & 0xFF), file += static_cast<char>(v >> 8 & 0xFF); };
  auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const std::uint32_t block = 8;
  const std::uint32_t ifd = block + page.blockSize;
  // Has to equal the number of entry calls below, since the array positions and the directory's
  // own count are both worked out from it.
  const int entries = 10;
  const std::uint32_t arrays = ifd + 2 + entries * 12 + 4;
  // A single LONG is stored in the entry itself, so one strip puts the block's offset there;
  // several strips need the position of an array instead. The counts array follows the offsets, 4
  // bytes for each strip.
  const std::uint32_t offsets = page.strips > 1 ? arrays : block;
  const std::uint32_t counts = page.strips > 1 ? arrays + 4 * page.strips : page.blockSize;
  put32(ifd);
  // A plain byte pattern, not compressed data, so these pages serve for checks made on the tags.
  for (std::uint32_t i = 0; i < page.blockSize; ++i) file += static_cast<char>(i * 7 + 3);
  put16(entries);
  // A SHORT sits in the first two bytes of the value field, and writing it as a little-endian
  // 32-bit number puts it there, so one helper serves both types.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(tag), put16(type), put32(count), put32(value);
  };
  // TIFF wants the entries in ascending tag order, so a new one has to go in its numeric place.
  entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, page.width);
  entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, page.height);
  entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8);
  entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, page.compression);
  entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK);
  entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, page.strips, offsets);
  entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1);
  entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, page.rowsPerStrip);
  entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, page.strips, counts);
  entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_CONTIG);
  // A next-directory offset of 0 ends the chain after this page.
  put32(0);
  if (page.strips > 1) {
    for (std::uint32_t i = 0; i < page.strips; ++i) put32(block);
    for (std::uint32_t i = 0; i < page.strips; ++i) put32(page.blockSize);
  }
  std::ofstream(path, std::ios::binary) << file;
}

// Six pages of ImageMagick's writing (each directory after its page's data).
void writeSixPages(const std::string& path) {
  std::string output;
  // The original and its five duplicates make the six pages that the damage cases count on.
  ASSERT_EQ(test::run("convert logo: -resize 100x75 -duplicate 5 -compress lzw '" + path + "' 2>&1", &output), 0)
      << output;
}

TEST(DamagedInput, PagesThatCannotAllBeReadAreAFailedConversion) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* page;  // the page the message names
  };
  const Case cases[] = {
      {"cut_300_bytes_short",
       [](const std::string& tiff) { std::filesystem::resize_file(tiff, std::filesystem::file_size(tiff) - 300); },
       "page 6 cannot be read"},
      {"cut_inside_the_last_page",
       [](const std::string& tiff) { std::filesystem::resize_file(tiff, std::filesystem::file_size(tiff) * 9 / 10); },
       "page 6"},
      {"third_directory_links_past_the_end",
       [](const std::string& tiff) {
         TIFF* tif = TIFFOpen(tiff.c_str(), "r");
         TIFFSetDirectory(tif, 2);
         // The position is taken from libtiff while the file is open; index 2 is the third
         // directory.
         const std::uint64_t at = TIFFCurrentDirOffset(tif);
         TIFFClose(tif);
         std::fstream file(tiff, std::ios::in | std::ios::out | std::ios::binary);
         file.seekg(static_cast<std::streamoff>(at));
         unsigned char count[2] = {0, 0};
         file.read(reinterpret_cast<char*>(count), 2);
         // The link to the next directory follows a 2-byte count and 12 bytes for each entry. The
         // count is put together low byte first, so this relies on a little-endian file.
         file.seekp(static_cast<std::streamoff>(at + 2 + (count[0] | count[1] << 8) * 12));
         // Read low byte first this is 0x0FFFFFF0, far beyond the end of such a small file. Page 3
         // itself stays readable, so the message has to name page 4.
         file.write("\xF0\xFF\xFF\x0F", 4);  // the next directory's offset
       },
       "page 4 cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState t;
    t.store().saveDefault("ShowMessages", "1");
    const std::string tiff = (t.dir / "Doc.tif").string();
    writeSixPages(tiff);
    c.damage(tiff);
    // Read after the damage, so the later comparison shows whether the conversion itself changed
    // the TIFF.
    const std::string before = test::readFile(tiff);

    const auto toolkit = makeBuiltinPdfToolkit();
    EXPECT_EQ(toolkit->TIFFToPDF(tiff, (t.dir / "out.pdf").string()), 97);
    EXPECT_NE(toolkit->errorText().find(c.page), std::string::npos) << toolkit->errorText();

    // The job's conversion: reported with the page, the TIFF kept, no PDF.
    EXPECT_EQ(fnConvertToPdf(t.state, tiff), "");
    ASSERT_EQ(t.presenter->shown.size(), 1u);
    // The message shown carries only the code and the general text; the page number is in the job
    // message's detail, checked next.
    EXPECT_EQ(t.presenter->shown[0].message, "97 - Invalid TIF file");
    ASSERT_EQ(t.state.job.messages.size(), 1u);
    const std::string& detail = t.state.job.messages[0].detail;
    EXPECT_NE(detail.find(c.page), std::string::npos) << detail;
    EXPECT_EQ(test::readFile(tiff), before);
    EXPECT_FALSE(std::filesystem::exists(t.dir / "Doc.pdf"));
    EXPECT_TRUE(t.state.job.pdfFile.empty());
  }
}

TEST(DamagedInput, ResourceBombsAreRefusedByTheLimitTheyPass) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* limit;  // what the message says
  };
  // The page is captured by value because the returned function runs after this call has ended.
  auto raw = [](RawPage page) { return [page](const std::string& path) { writeRawTiff(path, page); }; };
  auto scaled = [](float dpi) {
    return [dpi](const std::string& path) {
      test::TiffFixturePage page;
      page.width = 1000;
      page.height = 800;
      page.bitsPerSample = 1;
      page.photometric = PHOTOMETRIC_MINISWHITE;
      page.compression = COMPRESSION_CCITTFAX4;
      page.dpi = dpi;
      test::writeTiff(path, {page});
    };
  };
  // The raw fields are width, height, rows per strip, strips and block size. The first row asks
  // for 32768 * 32768 = 1073741824 pixels, and the second for a product that no longer fits a
  // signed 64-bit number. The thousand strips hold only 1024000 pixels, but each claims the same
  // mebibyte, about 1000 MiB of data from a file of little more than one.
  const Case cases[] = {
      {"page_of_32768_by_32768_pixels", raw({32768, 32768, 32768, 1, 64}), "pixels per page"},
      {"page_of_4294967295_by_4294967295_pixels",
       raw({4294967295u, 4294967295u, 16, 1, 64}), "pixels per page"},
      {"page_of_2147483647_rows", raw({1, 2147483647u, 2147483647u, 1, 64}), "pixels per page"},
      {"thousand_strips_sharing_one_mebibyte", raw({1024, 1000, 1, 1000, 1u << 20}), "limit of its size"},
      {"page_larger_than_any_pdf_reader_draws", scaled(0.00001f), "larger than the largest PDF page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string tiff = (dir / "in.tif").string();
    c.make(tiff);
    const auto toolkit = makeBuiltinPdfToolkit();
    EXPECT_EQ(toolkit->TIFFToPDF(tiff, (dir / "out.pdf").string()), 97);
    EXPECT_NE(toolkit->errorText().find(c.limit), std::string::npos) << toolkit->errorText();
    // The second row also claims far more rows than its one strip covers, so the size limit has to
    // be reported ahead of a complaint about the strip count.
    EXPECT_EQ(toolkit->errorText().find("strips or tiles, expected"), std::string::npos) << toolkit->errorText();
    EXPECT_EQ(entriesIn(dir.path()), 1u);  // nothing written beside the TIFF
  }
}

// A page larger than 14 400 units a side scales its unit instead: readers draw it whole.
TEST(DamagedInput, PagesPastPdfUnitsUseAUserUnit) {
  test::TempDir dir;
  const std::string tiff = (dir / "in.tif").string(), pdf = (dir / "out.pdf").string();
  test::TiffFixturePage page;
  page.width = 1000;
  page.height = 800;
  page.dpi = 2.5f;  // 400 x 320 inches: 28 800 x 23 040 points
  test::writeTiff(tiff, {page});
  const auto toolkit = makeBuiltinPdfToolkit();
  ASSERT_EQ(toolkit->TIFFToPDF(tiff, pdf), 1) << toolkit->errorText();
  EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
  std::string objects, box;
  // The qdf form without object streams writes the dictionaries as plain text, and -a lets grep
  // search the output although it holds binary image data.
  test::run("qpdf --qdf --object-streams=disable '" + pdf + "' - | grep -a -E 'UserUnit|Version'", &objects);
  // The width of 28800 points is twice 14400, so the unit is 2 and the box below becomes 14400 x
  // 11520. UserUnit belongs to PDF 1.6, hence the version check.
  EXPECT_NE(objects.find("/UserUnit 2"), std::string::npos) << objects;
  EXPECT_NE(objects.find("/Version /1.6"), std::string::npos) << objects;
  test::run("pdfinfo -box '" + pdf + "'", &box);
  EXPECT_NE(box.find("0.00 14400.00 11520.00\n"), std::string::npos) << box;
  // Drawn whole: at 72 / 28.8 dpi (the page's resolution over its unit) one pixel per sample.
  const test::RgbImage rendered = test::renderWithGhostscript(pdf, 0, 2.5, dir.str());
  EXPECT_EQ(rendered.width, 1000u);
  EXPECT_EQ(rendered.height, 800u);
}

TEST(DamagedInput, AConversionNeverWritesOverItsOwnInput) {
  struct Case {
    const char* name;
    std::function<std::string(const test::TempDir&)> output;  // makes and names the output
  };
  // The second row differs only in its spelling and the links have another name altogether, so
  // comparing path strings would catch the first row alone. A hard link has no target to resolve
  // either; only the identity of the file gives it away.
  const Case cases[] = {
      {"the_same_name", [](const test::TempDir& dir) { return (dir / "in.tif").string(); }},
      {"another_spelling", [](const test::TempDir& dir) { return (dir / "." / "in.tif").string(); }},
      {"a_symbolic_link_to_it",
       [](const test::TempDir& dir) {
         // The relative target is resolved from the link's own folder, where in.tif lies.
         std::filesystem::create_symlink("in.tif", dir / "out.pdf");
         return (dir / "out.pdf").string();
       }},
      {"a_hard_link_to_it",
       [](const test::TempDir& dir) {
         std::filesystem::create_hard_link(dir / "in.tif", dir / "out.pdf");
         return (dir / "out.pdf").string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string tiff = (dir / "in.tif").string();
    test::writeTiff(tiff, {test::TiffFixturePage{}});
    const std::string before = test::readFile(tiff);
    const std::string pdf = c.output(dir);
    const auto toolkit = makeBuiltinPdfToolkit();
    // The TIFF is valid, so the refusal counts against the output and gives 98.
    EXPECT_EQ(toolkit->TIFFToPDF(tiff, pdf), 98);
    EXPECT_NE(toolkit->errorText().find("would replace its own input"), std::string::npos) << toolkit->errorText();
    EXPECT_EQ(test::readFile(tiff), before);

    std::string output;
    EXPECT_NE(test::run("AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' '" + AUTOTALLIX_CLI +
                            "' convert '" + tiff + "' '" + pdf + "' 2>&1",
                        &output),
              0);
    EXPECT_NE(output.find("would replace its own input"), std::string::npos) << output;
    // Checked again because the command line run is a second chance to overwrite the input.
    EXPECT_EQ(test::readFile(tiff), before);
  }
}

}  // namespace
}  // namespace autotallix
