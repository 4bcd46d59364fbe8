// A page's raster turned upright and straightened for the recogniser, and the way back.
//
// A sheet fed the wrong way round or sideways is turned by quarter turns; a sheet pulled in at
// an angle is rotated straight by the skew that Leptonica finds along its text lines. The new
// raster's `pixelToPage` maps its pixels to where they lie on the page, so words found on it
// are placed on the words of the image as the page shows it.
#pragma once

#include <vector>

#include "ocr/page_raster.hpp"

namespace autotallix {

class Recogniser;

/// The skew of the raster's text lines in degrees (clockwise positive: the rotation that
/// straightens them); 0 when the lines do not tell it surely or it is too small to matter.
double findSkew(const Raster& raster);

/// The raster turned clockwise by `quarterTurns` quarter turns, then rotated clockwise by
/// `skewDegrees` about its centre (same size, white brought in). A bi-level raster rotated by
/// a skew comes back in eight-bit grey, its edges interpolated.
Raster uprightRaster(const Raster& raster, int quarterTurns, double skewDegrees);

/// The raster at half its size in eight-bit grey (each pixel the mean of four), for the steps
/// that need the page's text lines and letters but not every pixel of them.
Raster halfSizeGrey(const Raster& raster);

/// A page as the recogniser reads it, and how it was made so.
struct UprightPage {
  Raster raster;
  int quarterTurns = 0;    // clockwise, found by the engine's orientation detection
  double skewDegrees = 0;  // then the clockwise rotation that straightened it
  bool orientationFound = false;  // the orientation detection told (a page too empty does not)
  QPDFMatrix turnedToPage;  // the pixels of the raster turned upright, before it was straightened, to the page
};

/// The raster turned clockwise by `quarterTurns` quarter turns, then, bi-level, softened in
/// grey for reading (`softenedForReading`) and straightened by the skew found on the turned
/// raster; without `straightened` the skew is measured but the raster left as turned (where no
/// words are read from it, only how the page lies is wanted).
UprightPage turnedAndStraightened(Raster raster, int quarterTurns, bool straightened = true);

/// The raster of the page's images (`pageRaster`) turned upright and straightened (as
/// `turnedAndStraightened`).
UprightPage uprightPage(Recogniser& engine, std::vector<ImageSamples>& images, bool straightened = true);

}  // namespace autotallix
