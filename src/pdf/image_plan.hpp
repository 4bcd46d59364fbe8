// How one TIFF page becomes a PDF image: the first of the conversion's two decisions.
//
// `planImage` looks only at the page's tags and says which PDF filter the image streams get and
// where their data comes from: copied from the TIFF as it is (one image per strip or tile, each
// drawn in its place), the page's samples decoded and re-encoded losslessly with Flate, or (for
// layouts PDF has no colour space for) the page rendered to 8-bit RGB and Flate-encoded. A page
// with alpha keeps its colour samples and gets its alpha as a soft mask.
#pragma once

#include <cstdint>
#include <string>

#include "pdf/tiff_reader.hpp"

namespace autotallix {

enum class PixelSource {
  Copy,     // the compressed strips or tiles go into the PDF unchanged
  Samples,  // the samples are decoded and Flate-encoded, colour space kept
  Rgb,      // the page is rendered to 8-bit RGB and Flate-encoded
};

struct ImagePlan {
  PixelSource source = PixelSource::Rgb;
  std::string filter;      // "/CCITTFaxDecode", "/LZWDecode", "/FlateDecode" or "/DCTDecode"
  std::string colorSpace;  // a PDF object: "/DeviceGray", "[/Indexed /DeviceRGB 255 <...>]", ...
  int bitsPerComponent = 8;
  int components = 1;
  bool invert = false;  // min-is-white samples: /Decode [1 0]
  // Re-encoding only: the alpha sample that follows the colour samples (EXTRASAMPLE_ASSOCALPHA,
  // premultiplied, or EXTRASAMPLE_UNASSALPHA), 0 for none. It becomes the image's /SMask.
  std::uint16_t alpha = 0;
  // Copying only:
  int ccittK = 0;              // -1 Group 4, 0 Group 3 one-dimensional, 1 Group 3 two-dimensional
  bool blackIs1 = false;
  bool reverseBits = false;    // fill order 2: every byte's bits reversed on the way
  bool jpegTables = false;     // the page's JPEGTables are merged into every strip
  int colorTransform = -1;     // DCT: 1 for YCbCr data, 0 for RGB, -1 not given
  bool adobeMarker = false;    // DCT: an Adobe marker saying "RGB" goes into the stream
  int predictor = 1;           // LZW and Flate: 2 horizontal differencing
  std::string reason;          // why the data is re-encoded (empty when copied)
};

/// The plan for a page. `firstBytes` holds the first two bytes of its first piece (to tell the
/// old LZW variant from the standard one); `fileSize` bounds the pieces that may be copied.
ImagePlan planImage(const TiffPage& page, std::uint64_t fileSize, std::uint16_t firstBytes);

/// The DecodeParms dictionary of a copied piece, as PDF text; empty when it needs none.
std::string decodeParms(const ImagePlan& plan, const TiffPiece& piece);

}  // namespace autotallix
