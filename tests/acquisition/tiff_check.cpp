/*
 * Reads a TIFF back in two separate ways. One runs the tiffinfo tool and turns its text into a
 * record per page; the other opens the file with libtiff and decodes the first strip of a chosen
 * page. When the command fails or the file cannot be opened, the result is an empty vector.
 */
#include "tiff_check.hpp"

#include <tiffio.h>

#include <sstream>

#include "support/test_support.hpp"

namespace autotallix::test {
namespace {

// Empty means the label is not on this line. For "Image Width: " the line "Image Width: 100 Image
// Length: 50" gives "100 Image Length: 50".
std::string after(const std::string& line, const std::string& label) {
  const auto at = line.find(label);
  if (at == std::string::npos) return {};
  return line.substr(at + label.size());
}

}  // namespace

std::vector<TiffPage> tiffPages(const std::filesystem::path& path) {
  std::string output;
  std::vector<TiffPage> pages;
  if (run("tiffinfo '" + path.string() + "' 2>&1", &output) != 0) return pages;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // A directory header starts a new page, and the fields that follow go to the last page. Text
    // before the first header, such as warnings merged in by 2>&1, is skipped.
    if (line.find("TIFF Directory at offset") != std::string::npos) pages.emplace_back();
    if (pages.empty()) continue;
    TiffPage& page = pages.back();
    if (auto v = after(line, "Image Width: "); !v.empty()) {
      // stoul stops at the first character that is no digit, so the length behind the width on the
      // same line does no harm.
      page.width = static_cast<std::uint32_t>(std::stoul(v));
      page.height = static_cast<std::uint32_t>(std::stoul(after(line, "Image Length: ")));
    }
    if (auto v = after(line, "  Resolution: "); !v.empty()) page.resolution = v;
    if (auto v = after(line, "Compression Scheme: "); !v.empty()) page.compression = v;
    if (auto v = after(line, "Photometric Interpretation: "); !v.empty()) page.photometric = v;
    if (auto v = after(line, "Bits/Sample: "); !v.empty()) page.bitsPerSample = std::stoi(v);
    if (auto v = after(line, "Samples/Pixel: "); !v.empty()) page.samplesPerPixel = std::stoi(v);
    if (auto v = after(line, "Rows/Strip: "); !v.empty()) page.rowsPerStrip = static_cast<std::uint32_t>(std::stoul(v));
    if (auto v = after(line, "FillOrder: "); !v.empty()) page.fillOrder = v;
    if (auto v = after(line, "Predictor: "); !v.empty()) page.predictor = v;
    if (line.find("Color Map:") != std::string::npos) page.hasColorMap = true;
  }
  return pages;
}

std::vector<std::uint8_t> tiffPixels(const std::filesystem::path& path, int index, std::vector<std::uint8_t>* palette) {
  std::vector<std::uint8_t> pixels;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return pixels;
  if (TIFFSetDirectory(tif, static_cast<tdir_t>(index))) {
    // The strip size belongs to the current directory, so the page must be selected first.
    pixels.resize(static_cast<std::size_t>(TIFFStripSize64(tif)));
    if (TIFFReadEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) < 0) pixels.clear();
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (palette != nullptr && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      for (int i = 0; i < 256; ++i) {
        // Colour map entries have 16 bits; the high byte is kept, so 0xFFFF becomes 255. The
        // arrays belong to libtiff and must be copied before TIFFClose.
        palette->push_back(static_cast<std::uint8_t>(red[i] >> 8));
        palette->push_back(static_cast<std::uint8_t>(green[i] >> 8));
        palette->push_back(static_cast<std::uint8_t>(blue[i] >> 8));
      }
    }
  }
  TIFFClose(tif);
  return pixels;
}

}  // namespace autotallix::test
