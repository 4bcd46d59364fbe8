// The pixels of a page for the recogniser, taken from the images the page draws.
//
// `readPageImages` takes what the recogniser needs out of the PDF: each image's description and
// its data as it stands in the file. It must run where the PDF may be read (one thread at a
// time) and is quick: nothing is decoded there. `pageRaster` then, on any thread, decodes the
// data (fax, LZW and Flate data with libtiff's decoders, the rest with qpdf's on a PDF of the
// worker's own), converts the samples to what Tesseract takes (one bit where the image has one
// bit, else eight-bit grey), and puts a page drawn as strips or tiles together into one raster.
// The PDF itself is never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qpdf/QPDFMatrix.hh>

#include "ocr/page_content.hpp"

namespace autotallix {

/// How an image's data is still encoded, and who decodes it.
enum class ImageCoding {
  Plain,  // the samples themselves
  Fax,    // CCITT fax data: libtiff
  Lzw,    // TIFF's LZW (early change), with TIFF's predictor or none: libtiff
  Flate,  // zlib data, with TIFF's predictor or none: libtiff
  Other,  // anything else qpdf decodes (DCT, PNG predictors, chains of filters): a PDF of its own
};

/// One image as read from the PDF: its data still encoded, to be decoded without the PDF.
struct ImageSamples {
  int width = 0, height = 0;
  int bitsPerComponent = 8;
  int components = 1;          // of the samples (after a palette: of the palette's entries)
  bool invert = false;         // a Decode array [1 0 ...]: dark and light swapped
  std::string palette;         // an Indexed image's colour table; empty otherwise
  int paletteComponents = 0;
  ImageCoding coding = ImageCoding::Plain;
  bool predictor = false;      // Lzw, Flate: TIFF's horizontal differencing
  int faxK = 0;
  bool faxBlackIs1 = false;
  bool faxByteAlign = false;
  std::string filter, decodeParms;  // Other: the stream's /Filter and /DecodeParms as PDF text
  std::string data;
  QPDFMatrix matrix;           // unit square to page space
};

/// A raster as Tesseract takes it.
struct Raster {
  int width = 0, height = 0;
  int bytesPerPixel = 1;       // 0: one bit a pixel, 1 white; 1: eight-bit grey
  int bytesPerLine = 0;
  std::vector<std::uint8_t> pixels;
  QPDFMatrix pixelToPage;      // pixel (x right, y down, top left corner 0, 0) to page space
  double dpi = 0;              // pixels per inch on the page
};

/// The samples of the page's images. Raises a RuntimeError (err::PdfError) naming what cannot
/// be read (a filter or colour space that the recogniser does not take).
std::vector<ImageSamples> readPageImages(const std::vector<PlacedImage>& images);

/// The page's raster: one image as it is, several that share one pixel grid put together, else
/// the largest alone. Raises a RuntimeError (err::PdfError) for data that does not decode.
Raster pageRaster(std::vector<ImageSamples>& images);

/// A bi-level raster of 250 dpi or more as the recogniser reads it best: in eight-bit grey, its
/// edges softened by a small Gaussian (about a fifth of a stroke of 10-point type). Specks of
/// scanner noise fade below the engine's threshold and the letters' stair-stepped edges become
/// smooth; any other raster (grey, or of a lower resolution) comes back as it is.
Raster softenedForReading(Raster raster);

/// How many bands each of `pages` pages is cut into (1 to `maxBands`) for `workers` engines
/// free to take them: as many as make the rounds of work the shortest (10 pages on 15 workers:
/// 3 bands, 2 rounds of a third of a page each, instead of one round of a whole page).
int bandsForWorkers(int pages, int workers, int maxBands);

}  // namespace autotallix
