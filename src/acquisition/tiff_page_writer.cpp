#include "acquisition/tiff_page_writer.hpp"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "acquisition/group4_encoder.hpp"
#include "acquisition/page_pixels.hpp"
#include "core/error.hpp"

namespace autotallix {
namespace {

constexpr int kDeflateLevel = 6;
constexpr std::size_t kDeflateChunk = 1 << 18;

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

// The page as one Deflate strip, compressed here a row at a time straight from the page's
// pixels (with the horizontal predictor for grey and colour) and handed to libtiff in pieces
// as raw data: neither a copy of the page for the predictor nor libtiff's own working copy.
// The stream is the one libtiff's Deflate coder writes at the same level.
bool writeDeflateStrip(TIFF* tif, const PageImage& page, std::size_t rowBytes) {
  const bool predictor = page.kind != PageImage::Kind::Palette;
  const std::size_t samples = page.kind == PageImage::Kind::Rgb ? 3 : 1;
  z_stream zip{};
  if (deflateInit(&zip, kDeflateLevel) != Z_OK) return false;
  std::vector<std::uint8_t> row(predictor ? rowBytes : 0);
  std::vector<std::uint8_t> out(kDeflateChunk);
  const auto drain = [&]() {
    const std::size_t ready = out.size() - zip.avail_out;
    if (ready > 0 && TIFFWriteRawStrip(tif, 0, out.data(), static_cast<tmsize_t>(ready)) < 0) return false;
    zip.next_out = out.data();
    zip.avail_out = static_cast<uInt>(out.size());
    return true;
  };
  zip.next_out = out.data();
  zip.avail_out = static_cast<uInt>(out.size());
  bool ok = true;
  for (std::uint32_t y = 0; ok && y <= page.height; ++y) {
    const bool last = y == page.height;
    if (!last) {
      const std::uint8_t* in = page.pixels.data() + y * page.stride;
      if (predictor) {
        std::copy_n(in, std::min(samples, rowBytes), row.begin());
        for (std::size_t i = samples; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(in[i] - in[i - samples]);
        in = row.data();
      }
      zip.next_in = const_cast<Bytef*>(in);
      zip.avail_in = static_cast<uInt>(rowBytes);
    }
    for (;;) {
      const int status = deflate(&zip, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      if (zip.avail_out == 0 && !(ok = drain())) break;
      if (last ? status == Z_STREAM_END : zip.avail_in == 0) break;
    }
  }
  ok = ok && drain();
  deflateEnd(&zip);
  return ok;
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
