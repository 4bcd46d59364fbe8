// Small TIFF files written with libtiff for the PDF tests, and the pixels they should show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace autotallix::test {

/// One page of a fixture. Samples come from a fixed pattern of the pixel position.
struct TiffFixturePage {
  std::uint32_t width = 67, height = 45;
  std::uint16_t bitsPerSample = 8, samplesPerPixel = 1;
  std::uint16_t photometric = 1;  // PHOTOMETRIC_MINISBLACK
  std::uint16_t compression = 1;  // COMPRESSION_NONE
  std::uint16_t predictor = 1;
  std::uint16_t planar = 1;
  std::uint16_t fillOrder = 1;
  std::uint32_t group3Options = 0;
  std::uint32_t rowsPerStrip = 0;  // 0: one strip
  std::uint32_t tileSize = 0;      // 0: strips; else square tiles of that size
  bool bigEndian = false;
  bool alpha = false;              // one extra (unassociated alpha) sample
  float dpi = 72;                  // 0: no resolution tags
  std::uint16_t resolutionUnit = 2;
  int jpegQuality = 0;             // JPEG: YCbCr with 2x2 subsampling when RGB
};

/// Writes the pages into one TIFF file. Throws std::runtime_error when libtiff fails.
void writeTiff(const std::string& path, const std::vector<TiffFixturePage>& pages);

/// A page as a scanner's black-and-white mode gives it: 8.5 by 11 inches at 100 dpi, Group 4.
TiffFixturePage scannedLetterPage();

/// A page as 8-bit RGB, read with libtiff's general reader (the reference for rendering).
struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};
RgbImage readRgb(const std::string& tiffPath, int page);
/// The first page's samples as libtiff decodes them (interleaved, 8-bit), for CMYK checks.
std::vector<std::uint8_t> readSamples8(const std::string& tiffPath);

/// Renders one PDF page with poppler's Cairo back end at `dpi` (its image drawing at the
/// image's own resolution is exact; the Splash back end of pdftoppm smooths bitonal images).
RgbImage renderPage(const std::string& pdfPath, int page, double dpi, const std::string& scratchDir);

/// Renders one PDF page with Ghostscript at `dpi`.
RgbImage renderWithGhostscript(const std::string& pdfPath, int page, double dpi, const std::string& scratchDir);

/// What ImageMagick shows of a TIFF's first page: turned as its Orientation tag says, laid on
/// white (the reference for what a reader should draw).
RgbImage imageMagickView(const std::string& tiffPath, const std::string& scratchDir);

/// How many pixels differ by more than the tolerance, and the largest difference.
struct Difference {
  std::size_t pixels = 0;
  int largest = 0;
  bool sameSize = true;
};
Difference compare(const RgbImage& a, const RgbImage& b, int tolerance = 0);

}  // namespace autotallix::test
