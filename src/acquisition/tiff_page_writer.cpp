#include "acquisition/tiff_page_writer.hpp"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "acquisition/group4_encoder.hpp"
#include "acquisition/page_pixels.hpp"
#include "acquisition/parallel_deflate.hpp"
#include "core/error.hpp"

namespace autotallix {
namespace {

constexpr int kDeflateLevel = 6;

struct TiffCloser {
  void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's messages for one open file, kept for the error that ends the write.
struct Messages {
  std::string last;
};

int onError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  auto* messages = static_cast<Messages*>(user);
  messages->last = (module ? std::string(module) + ": " : std::string()) + text;
  return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

RuntimeError tiffError(const Messages& messages, const std::string& path) {
  return RuntimeError(err::ScannerError, "Cannot write the page into \"" + path + "\"" +
                                             (messages.last.empty() ? "" : ": " + messages.last));
}

void setTags(TIFF* tif, const PageImage& page) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.xResolution));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.yResolution));
  TIFFSetField(tif, TIFFTAG_SOFTWARE, "AutoTallix");
  switch (page.kind) {
    case PageImage::Kind::BlackWhite:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
      break;
    case PageImage::Kind::Gray:
    case PageImage::Kind::Rgb:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.kind == PageImage::Kind::Rgb ? 3 : 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                   page.kind == PageImage::Kind::Rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case PageImage::Kind::Palette: {
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      // A colour map has 256 entries for 8 bits, 16 bits a value.
      std::vector<std::uint16_t> red(256, 0), green(256, 0), blue(256, 0);
      for (std::size_t i = 0; i < page.palette.size() && i < 256; ++i) {
        red[i] = static_cast<std::uint16_t>(page.palette[i][0] * 257);
        green[i] = static_cast<std::uint16_t>(page.palette[i][1] * 257);
        blue[i] = static_cast<std::uint16_t>(page.palette[i][2] * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
      break;
    }
  }
}

// The page as one Deflate strip, compressed here straight from the page's pixels (with the
// horizontal predictor for grey and colour, a row at a time) and handed to libtiff as raw
// data: neither a copy of the page for the predictor nor libtiff's own working copy.
bool writeDeflateStrip(TIFF* tif, const PageImage& page, std::size_t rowBytes) {
  const bool predictor = page.kind != PageImage::Kind::Palette;
  const std::size_t samples = page.kind == PageImage::Kind::Rgb ? 3 : 1;
  const RowSource rows = [&](std::uint32_t y, std::uint8_t* scratch) {
    const std::uint8_t* in = page.pixels.data() + y * page.stride;
    if (!predictor) return in;
    std::copy_n(in, std::min(samples, rowBytes), scratch);
    for (std::size_t i = samples; i < rowBytes; ++i) scratch[i] = static_cast<std::uint8_t>(in[i] - in[i - samples]);
    return static_cast<const std::uint8_t*>(scratch);
  };
  return deflateRows(rows, page.height, rowBytes, kDeflateLevel, [&](const std::uint8_t* data, std::size_t size) {
    return TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(data), static_cast<tmsize_t>(size)) >= 0;
  });
}

}  // namespace

void TiffPageWriter::write(const std::string& path, const PageImage& page, bool replace) {
  if (page.width == 0 || page.height == 0 || page.stride < tightStride(page.kind, page.width) ||
      page.pixels.size() < page.stride * page.height) {
    throw RuntimeError(err::InvalidProcedureCall, "The page to save holds no image");
  }
  // Open the file ourselves for its errno; libtiff takes the descriptor over.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : 0), 0644);
  if (fd < 0) throw fileError(errno, "Cannot open", path);
  const bool empty = ::lseek(fd, 0, SEEK_END) == 0;
  ::lseek(fd, 0, SEEK_SET);

  Messages messages;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
  TiffFile tif(TIFFFdOpenExt(fd, path.c_str(), empty ? "w" : "a", options));
  TIFFOpenOptionsFree(options);
  if (!tif) {
    ::close(fd);
    throw tiffError(messages, path);
  }
  setTags(tif.get(), page);
  const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif.get()));
  bool written;
  if (page.kind == PageImage::Kind::BlackWhite) {
    // Encoded here: several times faster than libtiff's encoder on scanned pages.
    std::vector<std::uint8_t> encoded = encodeGroup4(page.pixels.data(), page.stride, page.width, page.height);
    written = TIFFWriteRawStrip(tif.get(), 0, encoded.data(), static_cast<tmsize_t>(encoded.size())) >= 0;
  } else {
    written = writeDeflateStrip(tif.get(), page, rowBytes);
  }
  if (!written || !TIFFWriteDirectory(tif.get())) throw tiffError(messages, path);
  tif.reset();
  lastPath_ = path;
  lastAcquisition_ = page.acquisition;
  wroteAny_ = true;
}

}  // namespace autotallix
