#include "pdf/image_plan.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace autotallix {

namespace {

int expectedComponents(const TiffPage& page) {
  switch (page.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: return 1;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR: return 3;
    case PHOTOMETRIC_SEPARATED: return page.inkSet == INKSET_CMYK ? 4 : 0;
    default: return 0;
  }
}

// The Indexed colour space of a palette page. Some writers store 8-bit palette entries instead
// of 16-bit ones; when no entry exceeds 255 the entries are taken as they are.
std::string indexedSpace(const TiffPage& page) {
  const std::size_t entries = page.colormap.size() / 3;
  const bool eightBit = std::all_of(page.colormap.begin(), page.colormap.end(), [](std::uint16_t v) { return v < 256; });
  std::string lookup;
  lookup.reserve(entries * 6 + 2);
  char hex[8];
  for (std::size_t i = 0; i < entries; ++i) {
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t value = page.colormap[c * entries + i];
      std::snprintf(hex, sizeof hex, "%02x", eightBit ? value : value >> 8);
      lookup += hex;
    }
  }
  return "[/Indexed /DeviceRGB " + std::to_string(entries - 1) + " <" + lookup + ">]";
}

bool piecesInFile(const TiffPage& page, std::uint64_t fileSize) {
  return std::all_of(page.pieces.begin(), page.pieces.end(), [&](const TiffPiece& p) {
    return p.length > 0 && p.offset < fileSize && p.length <= fileSize - p.offset;
  });
}

// Why the compressed pieces cannot be copied as they are; empty when they can. Fills in the
// copy's filter fields.
std::string copyBlocker(const TiffPage& page, std::uint64_t fileSize, std::uint16_t firstBytes, ImagePlan& plan) {
  if (page.planar == PLANARCONFIG_SEPARATE && page.samplesPerPixel > 1) return "planar samples";
  if (!piecesInFile(page, fileSize)) return "strips outside the file";
  const bool bitonal = page.bitsPerSample == 1 && page.samplesPerPixel == 1;
  switch (page.compression) {
    case COMPRESSION_CCITTFAX4:
      if (!bitonal || (page.t6Options & GROUP4OPT_UNCOMPRESSED)) return "Group 4 variant";
      plan.filter = "/CCITTFaxDecode";
      plan.ccittK = -1;
      break;
    case COMPRESSION_CCITTFAX3:
      if (!bitonal || (page.t4Options & (GROUP3OPT_UNCOMPRESSED | GROUP3OPT_FILLBITS))) return "Group 3 variant";
      plan.filter = "/CCITTFaxDecode";
      plan.ccittK = (page.t4Options & GROUP3OPT_2DENCODING) ? 1 : 0;
      break;
    case COMPRESSION_LZW:
      // The old LZW variant starts with the bytes 0x00 0x01; PDF knows only the standard one.
      if ((firstBytes >> 8) != 0x80) return "old LZW variant";
      plan.filter = "/LZWDecode";
      break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      plan.filter = "/FlateDecode";
      break;
    case COMPRESSION_JPEG:
      if (page.bitsPerSample != 8 || page.photometric == PHOTOMETRIC_SEPARATED) return "JPEG variant";
      plan.filter = "/DCTDecode";
      plan.jpegTables = !page.jpegTables.empty();
      if (page.samplesPerPixel == 3) plan.colorTransform = page.photometric == PHOTOMETRIC_YCBCR ? 1 : 0;
      // A three-component JPEG without an Adobe marker is taken for YCbCr by JPEG readers that
      // do not look at /ColorTransform (Ghostscript among them): RGB data must say so itself.
      plan.adobeMarker = plan.colorTransform == 0;
      break;
    default: return "compression PDF has no filter for";
  }
  const bool ccitt = page.compression == COMPRESSION_CCITTFAX3 || page.compression == COMPRESSION_CCITTFAX4;
  if (page.fillOrder == FILLORDER_LSB2MSB) {
    if (!ccitt) return "reversed fill order";
    plan.reverseBits = true;
  }
  if (page.predictor != PREDICTOR_NONE) {
    // TIFF's horizontal differencing is PDF's predictor 2 for whole-byte samples; for 16-bit
    // samples only in big-endian files.
    if (page.predictor != PREDICTOR_HORIZONTAL || page.bitsPerSample != 8) return "predictor variant";
    plan.predictor = 2;
  }
  if (page.bitsPerSample == 16 && !page.bigEndian) return "little-endian 16-bit samples";
  if (ccitt) {
    // The fax decoder gives 0 for "white" runs' opposite; min-is-black pages store black as 0.
    plan.blackIs1 = page.photometric == PHOTOMETRIC_MINISBLACK;
    plan.invert = false;
  }
  return {};
}

}  // namespace

ImagePlan planImage(const TiffPage& page, std::uint64_t fileSize, std::uint16_t firstBytes) {
  ImagePlan plan;
  const int components = expectedComponents(page);
  const int bits = page.bitsPerSample;
  const bool pdfBits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
  const bool paletteOk = page.photometric != PHOTOMETRIC_PALETTE ||
                         (bits <= 8 && page.colormap.size() == (std::size_t{3} << bits));
  const bool ycbcrJpeg = page.photometric == PHOTOMETRIC_YCBCR;
  // One alpha sample after grey or RGB samples of a depth PDF has: colour and alpha re-encoded
  // as they are.
  const bool alphaSamples = page.alpha != 0 && page.extraSamples == 1 && page.samplesPerPixel == components + 1 &&
                            (bits == 8 || bits == 16) && page.sampleFormat == SAMPLEFORMAT_UINT &&
                            (page.photometric == PHOTOMETRIC_MINISBLACK || page.photometric == PHOTOMETRIC_MINISWHITE ||
                             page.photometric == PHOTOMETRIC_RGB);
  if (!alphaSamples && (components == 0 || page.samplesPerPixel != components || page.extraSamples != 0 || !pdfBits ||
                        page.sampleFormat != SAMPLEFORMAT_UINT || !paletteOk ||
                        (ycbcrJpeg && (page.compression != COMPRESSION_JPEG || bits != 8)))) {
    plan.source = PixelSource::Rgb;
    plan.filter = "/FlateDecode";
    plan.colorSpace = "/DeviceRGB";
    plan.components = 3;
    plan.bitsPerComponent = 8;
    plan.alpha = page.alpha != 0 ? EXTRASAMPLE_ASSOCALPHA : 0;  // libtiff's rendering premultiplies
    plan.reason = "colour layout PDF cannot show";
    return plan;
  }
  plan.components = components;
  plan.bitsPerComponent = bits;
  switch (page.photometric) {
    case PHOTOMETRIC_MINISWHITE: plan.colorSpace = "/DeviceGray"; plan.invert = true; break;
    case PHOTOMETRIC_MINISBLACK: plan.colorSpace = "/DeviceGray"; break;
    case PHOTOMETRIC_PALETTE: plan.colorSpace = indexedSpace(page); break;
    case PHOTOMETRIC_SEPARATED: plan.colorSpace = "/DeviceCMYK"; break;
    default: plan.colorSpace = "/DeviceRGB"; break;
  }
  if (alphaSamples) {
    plan.source = PixelSource::Samples;
    plan.filter = "/FlateDecode";
    plan.alpha = page.alpha;
    plan.reason = "alpha";
    return plan;
  }
  ImagePlan copy = plan;
  const std::string blocker = copyBlocker(page, fileSize, firstBytes, copy);
  if (blocker.empty()) {
    copy.source = PixelSource::Copy;
    return copy;
  }
  if (ycbcrJpeg) {  // subsampled YCbCr that cannot be copied: libtiff renders it to RGB
    plan.source = PixelSource::Rgb;
  } else {
    plan.source = PixelSource::Samples;
  }
  plan.filter = "/FlateDecode";
  plan.reason = blocker;
  return plan;
}

std::string decodeParms(const ImagePlan& plan, const TiffPiece& piece) {
  if (plan.source != PixelSource::Copy) return {};
  if (plan.filter == "/CCITTFaxDecode") {
    std::string parms = "<< /K " + std::to_string(plan.ccittK) + " /Columns " + std::to_string(piece.width) +
                        " /Rows " + std::to_string(piece.height);
    if (plan.blackIs1) parms += " /BlackIs1 true";
    return parms + " >>";
  }
  if (plan.filter == "/DCTDecode") {
    return plan.colorTransform >= 0 ? "<< /ColorTransform " + std::to_string(plan.colorTransform) + " >>" : "";
  }
  if (plan.predictor == 2) {
    return "<< /Predictor 2 /Colors " + std::to_string(plan.components) + " /BitsPerComponent " +
           std::to_string(plan.bitsPerComponent) + " /Columns " + std::to_string(piece.width) + " >>";
  }
  return {};
}

}  // namespace autotallix
