// Turning what a device delivers into a page of the kind the job asked for, and inverting a
// page in place.
//
// A raw frame is rows of 1-, 8- or 16-bit samples, one (grey) or three (RGB) a pixel, as
// SANE delivers them (1-bit: a set bit is black; 16-bit: host byte order). Grey becomes black
// and white by a fixed threshold; colour becomes a palette page with its exact colours when it
// has at most 256, else with a uniform 6 x 6 x 6 colour cube.
#pragma once

#include <cstdint>
#include <vector>

#include "acquisition/page_image.hpp"

namespace autotallix {

struct RawFrame {
  int channels = 1;  // 1 grey, 3 RGB
  int depth = 8;     // bits a sample: 1, 8 or 16
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytesPerLine = 0;
  PixelBuffer data;  // height * bytesPerLine bytes
};

/// The page of kind `kind` made from `raw` (which is consumed).
PageImage makePage(RawFrame&& raw, PageImage::Kind kind, double xResolution, double yResolution);

/// Inverts the pixels: the bits of a black-and-white page, 255 - v for grey and colour
/// samples, the entries of a palette.
void invertPage(PageImage& page);

/// Bytes a row of a page of that kind and width, without padding.
std::size_t tightStride(PageImage::Kind kind, std::uint32_t width);

}  // namespace autotallix
