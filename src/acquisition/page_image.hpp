// One scanned page in memory.
//
// A page handle is what the scanner control's ScanPage hands out and the image control takes:
// a shared page, or null for "no page" (the 0 handle). Pixels are kept row by row, `stride`
// bytes a row, in one of four layouts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/page_buffer.hpp"

namespace autotallix {

struct PageImage {
  enum class Kind {
    BlackWhite,  // 1 bit a pixel, most significant bit first; a set bit is black
    Gray,        // 8 bits a pixel, 0 is black
    Rgb,         // 3 x 8 bits a pixel, R G B
    Palette,     // 8 bits a pixel, an index into `palette`
  };

  Kind kind = Kind::Gray;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;             // bytes a row
  double xResolution = 0;             // dots per inch
  double yResolution = 0;
  PixelBuffer pixels;                 // height * stride bytes
  std::vector<std::array<std::uint8_t, 3>> palette;  // Palette only, at most 256 entries
  std::uint64_t acquisition = 0;      // the same for every page of one acquisition
};

/// The 0 handle is a null pointer.
using PageHandle = std::shared_ptr<PageImage>;

}  // namespace autotallix
