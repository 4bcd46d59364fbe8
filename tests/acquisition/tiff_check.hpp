// Reading back the TIFFs the acquisition writes: the pages as tiffinfo describes them, and the
// decoded pixels of one page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace autotallix::test {

struct TiffPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string resolution;   // "300, 300 pixels/inch"
  std::string compression;  // "CCITT Group 4"
  std::string photometric;  // "min-is-white"
  int bitsPerSample = 0;
  int samplesPerPixel = 0;
  std::uint32_t rowsPerStrip = 0;
  std::string fillOrder;
  std::string predictor;  // "horizontal differencing 2 (0x2)"; empty: none
  bool hasColorMap = false;
};

/// The pages of `path` as `tiffinfo` reports them; empty when it cannot read the file.
std::vector<TiffPage> tiffPages(const std::filesystem::path& path);

/// The decoded bytes of page `index` (its one strip), read with libtiff; the colour map's
/// entries (8-bit) in `palette` for palette pages.
std::vector<std::uint8_t> tiffPixels(const std::filesystem::path& path, int index,
                                     std::vector<std::uint8_t>* palette = nullptr);

}  // namespace autotallix::test
