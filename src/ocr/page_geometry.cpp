#include "ocr/page_geometry.hpp"

#include <leptonica/allheaders.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "ocr/recogniser.hpp"

namespace autotallix {

namespace {

// Below this confidence Leptonica's own deskewing leaves a page as it is; below the angle a
// rotation changes nothing a reader would see.
constexpr float kMinSkewConfidence = 3.0f;
constexpr float kMinSkewDegrees = 0.1f;

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr checked(PIX* pix) {
  if (pix == nullptr) throw RuntimeError(err::OcrError, "There is not enough memory to straighten the page");
  return PixPtr(pix);
}

// Leptonica's pixels: 1 is black in a one-bit image, and the bytes of each 32-bit word are in
// the machine's order.
PixPtr toPix(const Raster& raster) {
  const int depth = raster.bytesPerPixel == 0 ? 1 : 8;
  PixPtr pix = checked(pixCreate(raster.width, raster.height, depth));
  const int rowBytes = (raster.width * depth + 7) / 8;
  auto* data = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < raster.height; ++y) {
    std::memcpy(data + static_cast<std::size_t>(y) * wpl * 4,
                raster.pixels.data() + static_cast<std::size_t>(y) * raster.bytesPerLine, rowBytes);
  }
  pixEndianByteSwap(pix.get());
  if (depth == 1) pixInvert(pix.get(), pix.get());
  return pix;
}

Raster fromPix(PIX* pix, const Raster& like) {
  const int depth = like.bytesPerPixel == 0 ? 1 : 8;
  PixPtr converted;
  if (static_cast<int>(pixGetDepth(pix)) != depth) {
    converted = checked(depth == 1 ? pixConvertTo1(pix, 128) : pixConvertTo8(pix, 0));
    pix = converted.get();
  }
  if (depth == 1) pixInvert(pix, pix);
  pixEndianByteSwap(pix);
  Raster raster;
  raster.width = static_cast<int>(pixGetWidth(pix));
  raster.height = static_cast<int>(pixGetHeight(pix));
  raster.bytesPerPixel = like.bytesPerPixel;
  raster.bytesPerLine = (raster.width * (like.bytesPerPixel == 0 ? 1 : 8) + 7) / 8;
  raster.dpi = like.dpi;
  raster.pixels.resize(static_cast<std::size_t>(raster.bytesPerLine) * raster.height);
  const auto* data = reinterpret_cast<const std::uint8_t*>(pixGetData(pix));
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < raster.height; ++y) {
    std::memcpy(raster.pixels.data() + static_cast<std::size_t>(y) * raster.bytesPerLine,
                data + static_cast<std::size_t>(y) * wpl * 4, raster.bytesPerLine);
  }
  return raster;
}

}  // namespace

double findSkew(const Raster& raster) {
  PixPtr pix = toPix(raster);
  if (pixGetDepth(pix.get()) != 1) pix = checked(pixConvertTo1(pix.get(), 128));
  float angle = 0, confidence = 0;
  if (pixFindSkew(pix.get(), &angle, &confidence) != 0) return 0;
  if (confidence < kMinSkewConfidence || std::abs(angle) < kMinSkewDegrees) return 0;
  return angle;
}

Raster halfSizeGrey(const Raster& raster) {
  PixPtr pix = toPix(raster);
  pix = checked(pixGetDepth(pix.get()) == 1 ? pixScaleToGray2(pix.get()) : pixScaleAreaMap2(pix.get()));
  Raster grey;
  grey.bytesPerPixel = 1;
  grey.dpi = raster.dpi / 2;
  Raster half = fromPix(pix.get(), grey);
  QPDFMatrix toPage = raster.pixelToPage;
  toPage.concat(QPDFMatrix(2, 0, 0, 2, 0, 0));
  half.pixelToPage = toPage;
  return half;
}

Raster uprightRaster(const Raster& raster, int quarterTurns, double skewDegrees) {
  quarterTurns = ((quarterTurns % 4) + 4) % 4;
  PixPtr pix = toPix(raster);
  if (quarterTurns != 0) pix = checked(pixRotateOrth(pix.get(), quarterTurns));
  const double turnedWidth = pixGetWidth(pix.get()), turnedHeight = pixGetHeight(pix.get());
  constexpr double kPi = 3.14159265358979323846;
  const double theta = skewDegrees * kPi / 180;
  Raster like = raster;
  if (skewDegrees != 0) {
    // A bi-level page is straightened in grey: its bits rotated by shears step by a pixel
    // along every shear line, through the letters, and the engine misreads the steps (a
    // skewed page lost one word in a hundred to them); interpolated grey keeps the letters' shapes,
    // and the engine thresholds it as it does a grey scan.
    if (pixGetDepth(pix.get()) == 1) {
      pix = checked(pixConvertTo8(pix.get(), 0));
      like.bytesPerPixel = 1;
    }
    pix = checked(pixRotate(pix.get(), static_cast<float>(theta), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  }
  Raster upright = fromPix(pix.get(), like);
  // Back from the new pixels to the old: undo the straightening (a clockwise rotation about
  // the centre, in pixels that count downwards), then the quarter turns.
  const double cx = turnedWidth / 2, cy = turnedHeight / 2, c = std::cos(theta), s = std::sin(theta);
  const QPDFMatrix straightToTurned(c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy);
  const double w = raster.width, h = raster.height;
  const QPDFMatrix turns[4] = {QPDFMatrix(1, 0, 0, 1, 0, 0), QPDFMatrix(0, -1, 1, 0, 0, h),
                               QPDFMatrix(-1, 0, 0, -1, w, h), QPDFMatrix(0, 1, -1, 0, w, 0)};
  QPDFMatrix toPage = raster.pixelToPage;
  toPage.concat(turns[quarterTurns]);
  toPage.concat(straightToTurned);
  upright.pixelToPage = toPage;
  return upright;
}

UprightPage turnedAndStraightened(Raster raster, int quarterTurns, bool straightened) {
  UprightPage page{std::move(raster), quarterTurns};
  if (page.quarterTurns != 0) page.raster = uprightRaster(page.raster, page.quarterTurns, 0);
  page.turnedToPage = page.raster.pixelToPage;
  page.skewDegrees = findSkew(page.raster);
  if (!straightened) return page;
  page.raster = softenedForReading(std::move(page.raster));
  if (page.skewDegrees != 0) page.raster = uprightRaster(page.raster, 0, page.skewDegrees);
  return page;
}

UprightPage uprightPage(Recogniser& engine, std::vector<ImageSamples>& images, bool straightened) {
  Raster raster = pageRaster(images);
  const std::optional<int> turns = engine.uprightTurns(raster);
  UprightPage page = turnedAndStraightened(std::move(raster), turns.value_or(0), straightened);
  page.orientationFound = turns.has_value();
  return page;
}

}  // namespace autotallix
