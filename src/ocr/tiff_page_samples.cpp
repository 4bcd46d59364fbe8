/*
 * Reads one page of a TIFF into samples, with a matrix that gives its size in points. Each call
 * opens the file anew, walks its directories to the page and bounds the page's size before
 * allocating buffers for it. The samples are taken as stored where their layout allows; otherwise
 * libtiff's RGBA rendering replaces them. Faults leave through `fail`, and the handle's deleter
 * closes the file on the way out.
 */
#include "ocr/tiff_page_samples.hpp"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "core/error.hpp"

namespace autotallix {

namespace {

// 157,286,400 pixels. The RGBA path holds 4 bytes a pixel beside the 3 it produces, so a page at
// the limit needs about 1050 MiB there.
constexpr std::uint64_t kMaxPagePixels = std::uint64_t{150} << 20;  // as a PDF's page image

struct Errors {
  std::string first;
};

// Returning 1 tells libtiff the message is dealt with, so its global handler prints nothing.
// Warnings arrive with a null `user` and are dropped. Messages are cut to 255 characters.
int keepFirstError(TIFF*, void* user, const char*, const char* format, va_list args) {
  if (user != nullptr) {
    auto& first = static_cast<Errors*>(user)->first;
    if (first.empty()) {
      char text[256];
      std::vsnprintf(text, sizeof text, format, args);
      first = text;
    }
  }
  return 1;
}

[[noreturn]] void fail(const std::string& path, int index, const std::string& why) {
  throw RuntimeError(err::OcrError, "Page " + std::to_string(index + 1) + " of \"" + path + "\" cannot be read: " + why);
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Points per pixel along one axis, from the page's resolution.
double pointsPerPixel(TIFF* tif, ttag_t tag) {
  float resolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // Without a usable resolution a pixel counts as one point; the negated comparison also catches
  // NaN.
  if (TIFFGetField(tif, tag, &resolution) != 1 || !(resolution > 0) || unit == RESUNIT_NONE) return 1.0;
  // 300 pixels per inch give 0.24 points per pixel, so 2480 pixels make 595.2 points.
  return (unit == RESUNIT_CENTIMETER ? 72.0 / 2.54 : 72.0) / resolution;
}

// Samples as they are stored, strip by strip: one- and eight-bit grey, RGB and palettes in
// contiguous strips, which is what scanners' TIFFs hold.
bool readStoredSamples(TIFF* tif, ImageSamples& samples) {
  std::uint16_t bits = 1, perPixel = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, compression = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
  // False here means only that the layout is not handled, and the caller goes on to the RGBA
  // rendering.
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || compression == COMPRESSION_OJPEG) return false;
  const bool grey = (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) && perPixel == 1 &&
                    (bits == 1 || bits == 8);
  const bool rgb = photometric == PHOTOMETRIC_RGB && perPixel == 3 && bits == 8 && compression != COMPRESSION_JPEG;
  const bool palette = photometric == PHOTOMETRIC_PALETTE && perPixel == 1 && (bits == 1 || bits == 4 || bits == 8);
  if (!grey && !rgb && !palette) return false;
  samples.bitsPerComponent = bits;
  samples.components = perPixel;
  // The samples stay as stored, with 0 as white; the flag leaves the inversion to whoever reads
  // them.
  samples.invert = photometric == PHOTOMETRIC_MINISWHITE;
  if (palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    for (int i = 0; i < (1 << bits); ++i) {
      // Colour map entries have 16 bits, of which the high byte is kept; a 4-bit palette becomes
      // 16 × 3 = 48 bytes.
      for (const std::uint16_t* channel : {red, green, blue}) samples.palette += static_cast<char>(channel[i] >> 8);
    }
    samples.paletteComponents = 3;
  }
  // Rows are padded to whole bytes: 2481 one-bit pixels take 311.
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  samples.data.assign(static_cast<std::size_t>(rowBytes) * samples.height, '\0');
  std::size_t at = 0;
  for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tif) && at < samples.data.size(); ++strip) {
    // The room left is passed as the limit, so a strip that decodes to more than expected cannot
    // write past the buffer.
    const tmsize_t got = TIFFReadEncodedStrip(tif, strip, samples.data.data() + at,
                                              static_cast<tmsize_t>(samples.data.size() - at));
    if (got < 0) return false;
    at += static_cast<std::size_t>(got);
  }
  // Too few bytes count as a failure, not as a page with a blank end.
  return at == samples.data.size();
}

// Anything else as libtiff's RGBA rendering, the alpha left out.
bool readRgba(TIFF* tif, ImageSamples& samples) {
  const std::size_t pixels = static_cast<std::size_t>(samples.width) * samples.height;
  std::vector<std::uint32_t> rgba(pixels);
  // The last argument stops at the first decoding error, so a damaged page fails instead of coming
  // back partly drawn.
  if (TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(samples.width), static_cast<std::uint32_t>(samples.height),
                                rgba.data(), ORIENTATION_TOPLEFT, 1) != 1) {
    return false;
  }
  // Every field is set again, since a failed attempt at the stored samples may have left a palette
  // or the invert flag.
  samples.bitsPerComponent = 8;
  samples.components = 3;
  samples.invert = false;
  samples.palette.clear();
  samples.paletteComponents = 0;
  samples.data.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    samples.data[3 * i] = static_cast<char>(TIFFGetR(rgba[i]));
    samples.data[3 * i + 1] = static_cast<char>(TIFFGetG(rgba[i]));
    samples.data[3 * i + 2] = static_cast<char>(TIFFGetB(rgba[i]));
  }
  return true;
}

}  // namespace

ImageSamples tiffPageSamples(const std::string& path, int index) {
  // Declared before the handle and so destroyed after it: libtiff keeps this address for as long
  // as the file is open.
  Errors errors;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstError, &errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options, keepFirstError, nullptr);
  // Read with read(2), not mapped: the file grows while it is read.
  const std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "rm", options));
  // libtiff has copied what it needs by now, and freeing before the check keeps a failed open from
  // leaking the options.
  TIFFOpenOptionsFree(options);
  if (!tif) fail(path, index, errors.first.empty() ? "it cannot be opened" : errors.first);
  // Directory by directory up to this page; the one after it may be being written.
  for (int i = 0; i < index; ++i) {
    // Opening has already read the first directory, so page 0 takes no step.
    if (TIFFReadDirectory(tif.get()) != 1) fail(path, index, "the file has no such page");
  }
  ImageSamples samples;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  // A missing size tag leaves 0 and is refused here; the upper bound keeps both sides within an
  // int.
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20)) fail(path, index, "it has no usable size");
  // Widened first: two sides of 2^20 multiply to 2^40, which 32 bits cannot hold.
  if (std::uint64_t{width} * height > kMaxPagePixels) fail(path, index, "it is too large to recognise");
  samples.width = static_cast<int>(width);
  samples.height = static_cast<int>(height);
  samples.coding = ImageCoding::Plain;
  // The second attempt runs only if the first returns false, and the message reported may stem
  // from either.
  if (!readStoredSamples(tif.get(), samples) && !readRgba(tif.get(), samples)) {
    fail(path, index, errors.first.empty() ? "its data does not decode" : errors.first);
  }
  // Stored rows top to bottom over the image's size in points, origin at its lower left.
  samples.matrix = QPDFMatrix(width * pointsPerPixel(tif.get(), TIFFTAG_XRESOLUTION), 0, 0,
                              height * pointsPerPixel(tif.get(), TIFFTAG_YRESOLUTION), 0, 0);
  return samples;
}

}  // namespace autotallix
