#include "pdf/tiff_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/error.hpp"
#include "pdf/pdf_toolkit.hpp"

namespace autotallix {

namespace {

// libtiff reads through these, on the descriptor that the reader owns. Its many small reads
// (a directory entry at a time) are served from a window of the file read at once; large ones
// (strip data) go straight to the file. No mapping: memory stays the same for any page count.
TiffReader::FileHandle& handleOf(thandle_t h) { return *static_cast<TiffReader::FileHandle*>(h); }
tmsize_t readProc(thandle_t h, void* buffer, tmsize_t size) {
  auto& file = handleOf(h);
  if (size <= 0) return 0;
  const auto wanted = static_cast<std::uint64_t>(size);
  auto* out = static_cast<char*>(buffer);
  if (file.position < file.windowStart || file.position + wanted > file.windowStart + file.window.size()) {
    if (wanted >= TiffReader::FileHandle::kWindow) {
      std::uint64_t done = 0;
      while (done < wanted) {
        const ssize_t got = ::pread(file.fd, out + done, wanted - done, static_cast<off_t>(file.position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
      }
      file.position += done;
      return static_cast<tmsize_t>(done);
    }
    file.window.resize(TiffReader::FileHandle::kWindow);
    const ssize_t got = ::pread(file.fd, file.window.data(), file.window.size(), static_cast<off_t>(file.position));
    file.window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    file.windowStart = file.position;
  }
  const std::uint64_t available = file.windowStart + file.window.size() - file.position;
  const std::uint64_t count = std::min(wanted, available);
  std::memcpy(out, file.window.data() + (file.position - file.windowStart), count);
  file.position += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto& file = handleOf(h);
  const auto signedOffset = static_cast<std::int64_t>(offset);
  std::int64_t at = whence == SEEK_SET   ? signedOffset
                    : whence == SEEK_CUR ? static_cast<std::int64_t>(file.position) + signedOffset
                                         : static_cast<std::int64_t>(file.size) + signedOffset;
  if (at < 0) return static_cast<toff_t>(-1);
  file.position = static_cast<std::uint64_t>(at);
  return file.position;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return handleOf(h).size; }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// The largest page buffer the reader allocates for a re-encoded page (an A4 page at 1200 dpi
// in 8-bit colour needs 420 MB), and the largest single allocation libtiff may make for it.
constexpr std::uint64_t kMaxPageBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxLibtiffAllocation = std::uint64_t{512} << 20;

std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t product = 1;
  for (const std::uint64_t factor : factors) {
    if (factor != 0 && product > kMaxPageBytes / factor) return kMaxPageBytes + 1;
    product *= factor;
  }
  return product;
}

std::uint64_t rowBytes(std::uint32_t width, int components, int bits) {
  return (checkedProduct({width, static_cast<std::uint64_t>(components), static_cast<std::uint64_t>(bits)}) + 7) / 8;
}

}  // namespace

TiffReader::TiffReader(const std::string& path) : path_(path) {
  file_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file_.fd < 0) {
    throw RuntimeError(pdf_result::InputNotOpened,
                       "Unable to open \"" + path + "\": " + std::strerror(errno));
  }
  struct stat info {};
  ::fstat(file_.fd, &info);
  fileSize_ = static_cast<std::uint64_t>(info.st_size);
  file_.size = fileSize_;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffReader::onMessage, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffReader::onMessage, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxLibtiffAllocation));
  tif_ = TIFFClientOpenExt(path.c_str(), "rm", &file_, readProc, writeProc, seekProc, closeProc, sizeProc,
                           mapProc, unmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tif_ == nullptr) {
    ::close(file_.fd);
    file_.fd = -1;
    fail("not a TIFF file");
  }
  pageCount_ = TIFFNumberOfDirectories(tif_);
  if (pageCount_ <= 0) {
    TIFFClose(tif_);
    ::close(file_.fd);
    fail("no pages");
  }
}

TiffReader::~TiffReader() {
  if (tif_ != nullptr) TIFFClose(tif_);
  if (file_.fd >= 0) ::close(file_.fd);
}

int TiffReader::onMessage(tiff*, void* user, const char* module, const char* format, va_list args) {
  if (user != nullptr) {  // errors are kept; warnings (user == nullptr) are dropped
    auto& self = *static_cast<TiffReader*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (!self.messages_.empty()) self.messages_ += "; ";
    if (module != nullptr && *module != '\0') self.messages_ += std::string(module) + ": ";
    self.messages_ += text;
  }
  return 1;
}

void TiffReader::fail(const std::string& what) const {
  std::string description = "Invalid TIFF \"" + path_ + "\": " + what;
  if (!messages_.empty()) description += " (" + messages_ + ")";
  throw RuntimeError(pdf_result::InvalidTiff, description);
}

void TiffReader::select(int index) {
  if (index >= 0 && index < pageCount_ && static_cast<int>(TIFFCurrentDirectory(tif_)) == index) return;
  // Pages are read in order: the next directory follows the current one's link, where setting
  // it by number would walk the chain from the first page again.
  const bool next = index > 0 && static_cast<int>(TIFFCurrentDirectory(tif_)) == index - 1;
  if (index < 0 || index >= pageCount_ ||
      !(next ? TIFFReadDirectory(tif_) : TIFFSetDirectory(tif_, static_cast<tdir_t>(index)))) {
    fail("page " + std::to_string(index + 1) + " cannot be read");
  }
}

TiffPage TiffReader::page(int index) {
  select(index);
  TiffPage page;
  TIFF* t = tif_;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page.height) ||
      page.width == 0 || page.height == 0) {
    fail("page " + std::to_string(index + 1) + " has no size");
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
  if (page.samplesPerPixel == 0 || page.samplesPerPixel > 16 || page.bitsPerSample == 0 || page.bitsPerSample > 32) {
    fail("page " + std::to_string(index + 1) + " has " + std::to_string(page.samplesPerPixel) + " samples of " +
         std::to_string(page.bitsPerSample) + " bits");
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &page.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &page.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &page.fillOrder);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &page.photometric)) {
    page.photometric = page.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }
  if (page.compression == COMPRESSION_LZW || page.compression == COMPRESSION_ADOBE_DEFLATE ||
      page.compression == COMPRESSION_DEFLATE) {
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &page.predictor);
  }
  if (page.compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &page.t4Options);
  if (page.compression == COMPRESSION_CCITTFAX4) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP4OPTIONS, &page.t6Options);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &page.inkSet);
  std::uint16_t extraCount = 0;
  std::uint16_t* extraKinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds)) page.extraSamples = extraCount;
  page.bigEndian = TIFFIsBigEndian(t) != 0;

  float xres = 0, yres = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (xres <= 0) xres = yres;
  if (yres <= 0) yres = xres;
  const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
  page.xDpi = xres * scale;
  page.yDpi = yres * scale;

  if (page.photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (page.bitsPerSample <= 8 && TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      const std::size_t entries = std::size_t{1} << page.bitsPerSample;
      page.colormap.reserve(entries * 3);
      page.colormap.insert(page.colormap.end(), red, red + entries);
      page.colormap.insert(page.colormap.end(), green, green + entries);
      page.colormap.insert(page.colormap.end(), blue, blue + entries);
    }
  }
  if (page.compression == COMPRESSION_JPEG) {
    std::uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &count, &tables) && tables != nullptr && count > 4) {
      page.jpegTables.assign(static_cast<const char*>(tables), count);
    }
  }

  page.tiled = TIFFIsTiled(t) != 0;
  std::uint32_t pieceWidth = page.width, pieceHeight = page.height;
  if (page.tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &pieceWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &pieceHeight);
  } else {
    std::uint32_t rows = page.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
    pieceHeight = rows == 0 || rows > page.height ? page.height : rows;
  }
  if (pieceWidth == 0 || pieceHeight == 0) fail("page " + std::to_string(index + 1) + " has empty strips");
  const std::uint32_t count = page.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const std::uint32_t across = (page.width + pieceWidth - 1) / pieceWidth;
  const std::uint32_t down = (page.height + pieceHeight - 1) / pieceHeight;
  const std::uint32_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samplesPerPixel : 1;
  if (static_cast<std::uint64_t>(across) * down * planes != count) {
    fail("page " + std::to_string(index + 1) + " has " + std::to_string(count) + " strips or tiles, expected " +
         std::to_string(static_cast<std::uint64_t>(across) * down * planes));
  }
  // Only the pieces of the first plane have a place of their own: planar pages are re-encoded.
  page.pieces.reserve(across * down);
  for (std::uint32_t i = 0; i < across * down; ++i) {
    TiffPiece piece;
    int failed = 0;
    piece.offset = TIFFGetStrileOffsetWithErr(t, i, &failed);
    piece.length = TIFFGetStrileByteCountWithErr(t, i, &failed);
    if (failed) fail("page " + std::to_string(index + 1) + " has no strip offsets");
    piece.x = (i % across) * pieceWidth;
    piece.y = (i / across) * pieceHeight;
    piece.width = page.tiled ? pieceWidth : page.width;
    piece.height = page.tiled ? pieceHeight : std::min(pieceHeight, page.height - piece.y);
    page.pieces.push_back(piece);
  }
  return page;
}

DecodedPixels TiffReader::decodeSamples(int index) {
  const TiffPage info = page(index);  // selects the page too
  TIFF* t = tif_;
  DecodedPixels out;
  const int planes = info.planar == PLANARCONFIG_SEPARATE ? info.samplesPerPixel : 1;
  out.components = info.samplesPerPixel;
  out.bitsPerComponent = info.bitsPerSample;
  if (planes > 1 && info.bitsPerSample != 8 && info.bitsPerSample != 16) fail("planar page with odd sample size");
  const std::uint64_t pageRow = rowBytes(info.width, out.components, out.bitsPerComponent);
  const std::uint64_t pageBytes = checkedProduct({pageRow, info.height});
  if (pageRow > kMaxPageBytes || pageBytes > kMaxPageBytes) fail("page too large");
  out.bytes.assign(pageBytes, 0);

  // One plane (or the only, interleaved one) at a time into its own buffer.
  const int planeComponents = planes > 1 ? 1 : out.components;
  const std::uint64_t planeRow = rowBytes(info.width, planeComponents, out.bitsPerComponent);
  std::vector<std::uint8_t> plane(planes > 1 ? checkedProduct({planeRow, info.height}) : 0);
  std::uint8_t* target = planes > 1 ? plane.data() : out.bytes.data();
  const tmsize_t pieceSize = info.tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (pieceSize <= 0 || static_cast<std::uint64_t>(pieceSize) > kMaxPageBytes) fail("page has no usable strip size");
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceSize));
  const std::size_t bytesPerSample = out.bitsPerComponent / 8 ? out.bitsPerComponent / 8 : 1;
  for (int p = 0; p < planes; ++p) {
    for (std::size_t i = 0; i < info.pieces.size(); ++i) {
      const TiffPiece& at = info.pieces[i];
      const auto strile = static_cast<std::uint32_t>(p * info.pieces.size() + i);
      const tmsize_t got = info.tiled ? TIFFReadEncodedTile(t, strile, piece.data(), pieceSize)
                                      : TIFFReadEncodedStrip(t, strile, piece.data(), pieceSize);
      if (got < 0) fail("page " + std::to_string(index + 1) + " cannot be decoded");
      const std::uint64_t pieceRow = rowBytes(at.width, planeComponents, out.bitsPerComponent);
      const std::uint32_t columns = std::min(at.width, info.width - at.x);
      const std::uint64_t copyBytes = rowBytes(columns, planeComponents, out.bitsPerComponent);
      const std::uint64_t skip = rowBytes(at.x, planeComponents, out.bitsPerComponent);
      // Tiles start on whole bytes (their width is a multiple of 16); a file that says
      // otherwise is not copied bit by bit.
      if ((static_cast<std::uint64_t>(at.x) * planeComponents * out.bitsPerComponent) % 8 != 0 ||
          skip + copyBytes > planeRow) {
        fail("page " + std::to_string(index + 1) + " has tiles off the byte grid");
      }
      const std::uint32_t rows = std::min(at.height, info.height - at.y);
      for (std::uint32_t r = 0; r < rows; ++r) {
        if ((r + 1) * pieceRow > static_cast<std::uint64_t>(pieceSize)) break;
        std::memcpy(target + (at.y + r) * planeRow + skip, piece.data() + r * pieceRow, copyBytes);
      }
    }
    if (planes > 1) {
      const std::size_t pixels = static_cast<std::size_t>(info.width) * info.height;
      for (std::size_t px = 0; px < pixels; ++px) {
        std::memcpy(out.bytes.data() + (px * planes + p) * bytesPerSample, plane.data() + px * bytesPerSample,
                    bytesPerSample);
      }
    }
  }
  // libtiff gives 16-bit samples in the machine's order; PDF wants them big-endian.
  if (out.bitsPerComponent == 16) {
    std::uint16_t probe = 1;
    if (*reinterpret_cast<std::uint8_t*>(&probe) == 1) {
      for (std::size_t i = 0; i + 1 < out.bytes.size(); i += 2) std::swap(out.bytes[i], out.bytes[i + 1]);
    }
  }
  return out;
}

DecodedPixels TiffReader::decodeRgb(int index) {
  const TiffPage info = page(index);
  const std::uint64_t pixels = checkedProduct({info.width, info.height, 4});
  if (pixels > kMaxPageBytes) fail("page too large");
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(info.width) * info.height);
  if (!TIFFReadRGBAImageOriented(tif_, info.width, info.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    fail("page " + std::to_string(index + 1) + " cannot be decoded");
  }
  DecodedPixels out;
  out.components = 3;
  out.bitsPerComponent = 8;
  out.bytes.resize(raster.size() * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    out.bytes[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    out.bytes[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    out.bytes[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
  }
  return out;
}

}  // namespace autotallix
