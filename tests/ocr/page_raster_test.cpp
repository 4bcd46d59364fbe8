// The raster a bi-level page is read from: softened in grey, so that a scanner's specks fade
// below the engine's threshold while strokes stay dark, the same across as down, to the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "ocr/page_raster.hpp"

namespace autotallix {
namespace {

// A bi-level raster (1 white) of `width` x `height` at `dpi`, black where `ink(x, y)`.
template <typename Ink>
Raster bits(int width, int height, double dpi, Ink ink) {
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.bytesPerPixel = 0;
  raster.bytesPerLine = (width + 7) / 8;
  raster.dpi = dpi;
  raster.pixelToPage = QPDFMatrix(0.24, 0, 0, -0.24, 10, 700);
  raster.pixels.assign(static_cast<std::size_t>(raster.bytesPerLine) * height, 0xff);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (ink(x, y)) raster.pixels[static_cast<std::size_t>(y) * raster.bytesPerLine + x / 8] &= ~(0x80 >> (x % 8));
    }
  }
  return raster;
}

int at(const Raster& grey, int x, int y) { return grey.pixels[static_cast<std::size_t>(y) * grey.bytesPerLine + x]; }

TEST(SoftenedForReading, SpecksFadeStrokesStayDark) {
  // A stem of 10-point type at 300 dpi is some 4 pixels wide; a speck is one pixel.
  const Raster page = bits(60, 40, 300, [](int x, int y) { return (x >= 20 && x < 24) || (x == 45 && y == 20); });
  const Raster grey = softenedForReading(page);
  ASSERT_EQ(grey.bytesPerPixel, 1);
  ASSERT_EQ(grey.bytesPerLine, 60);
  ASSERT_EQ(grey.pixels.size(), 60u * 40);
  EXPECT_EQ(grey.dpi, 300);
  EXPECT_EQ(grey.pixelToPage.unparse(), page.pixelToPage.unparse());
  for (int y : {0, 20, 39}) {
    EXPECT_LT(at(grey, 21, y), 64) << "the stem at row " << y;
    EXPECT_LT(at(grey, 22, y), 64) << "the stem at row " << y;
    EXPECT_EQ(at(grey, 5, y), 255) << "white far from ink, row " << y;
  }
  EXPECT_GT(at(grey, 45, 20), 128) << "a lone speck stays above the middle grey";
  EXPECT_LT(at(grey, 45, 20), 255) << "and is not lost altogether";
}

TEST(SoftenedForReading, SameAcrossAsDownToTheEdges) {
  // Any pattern, softened, then turned a quarter: as the turned pattern softened (the kernel is
  // the same both ways, and a border repeats at every edge). Sizes smaller than the kernel too.
  std::mt19937 random(7);
  for (const auto& [width, height, dpi] : {std::tuple{37, 23, 300.0}, std::tuple{9, 1, 300.0}, std::tuple{2, 3, 600.0},
                                          std::tuple{1, 1, 300.0}, std::tuple{31, 17, 400.0}, std::tuple{12, 50, 0.0}}) {
    std::vector<char> ink(static_cast<std::size_t>(width) * height);
    for (char& dot : ink) dot = random() % 3 == 0;
    const auto inkAt = [&](int x, int y) { return ink[static_cast<std::size_t>(y) * width + x] != 0; };
    const Raster grey = softenedForReading(bits(width, height, dpi, inkAt));
    const Raster turned = softenedForReading(bits(height, width, dpi, [&](int x, int y) { return inkAt(y, x); }));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(at(grey, x, y), at(turned, y, x)) << width << "x" << height << " at " << x << "," << y;
      }
    }
  }
}

TEST(SoftenedForReading, BitsOfLowResolutionComeBackAsTheyAre) {
  const Raster page = bits(20, 10, 200, [](int x, int y) { return x == y; });
  const Raster read = softenedForReading(page);
  EXPECT_EQ(read.bytesPerPixel, 0);
  EXPECT_EQ(read.pixels, page.pixels);
}

TEST(SoftenedForReading, GreyComesBackAsItIs) {
  Raster grey;
  grey.width = 3;
  grey.height = 2;
  grey.bytesPerLine = 3;
  grey.dpi = 300;
  grey.pixels = {0, 10, 200, 255, 128, 7};
  EXPECT_EQ(softenedForReading(grey).pixels, grey.pixels);
}

}  // namespace
}  // namespace autotallix
