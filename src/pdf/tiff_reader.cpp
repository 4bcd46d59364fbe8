/*
 * Reads a multi-page TIFF through libtiff, with the file access done by callbacks defined here.
 * The constructor opens the file, hooks up the callbacks and the message collector, and fixes the
 * page count; page() then selects a directory and turns its tags and its strip or tile table into
 * checked plain values. Both decoders call page() first and pass decoded rows to a sink band by
 * band. They share one libtiff handle with one current directory, so a sink must not ask the same
 * reader for another page. Errors from libtiff gather in messages_, and fail() joins them to the
 * exception it throws.
 */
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
#include "pdf/tiff_seek.hpp"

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
  // The window serves a read only when it holds all of it. With a window of bytes 0 to 16383, 8
  // bytes at 16380 would end at 16388, so the window is filled again starting at 16380.
  if (file.position < file.windowStart || file.position + wanted > file.windowStart + file.window.size()) {
    if (wanted >= TiffReader::FileHandle::kWindow) {
      std::uint64_t done = 0;
      while (done < wanted) {
        const ssize_t got = ::pread(file.fd, out + done, wanted - done, static_cast<off_t>(file.position + done));
        if (got < 0 && errno == EINTR) continue;
        // End of file or a read error ends the loop, and the shorter count returned tells libtiff
        // that bytes are missing.
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
      }
      file.position += done;
      return static_cast<tmsize_t>(done);
    }
    file.window.resize(TiffReader::FileHandle::kWindow);
    const ssize_t got = ::pread(file.fd, file.window.data(), file.window.size(), static_cast<off_t>(file.position));
    // After a failed read the window is empty, so the available count below is 0 and the call
    // returns 0 bytes.
    file.window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    file.windowStart = file.position;
  }
  const std::uint64_t available = file.windowStart + file.window.size() - file.position;
  // Near the end of the file the window can be shorter than the request; only what is there is
  // copied.
  const std::uint64_t count = std::min(wanted, available);
  std::memcpy(out, file.window.data() + (file.position - file.windowStart), count);
  file.position += count;
  return static_cast<tmsize_t>(count);
}
// The file is open for reading only, so a write reports failure.
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto& file = handleOf(h);
  return seekTiff(file.position, file.size, offset, whence);
}
// The descriptor stays open here because TiffReader closes it itself, after TIFFClose.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return handleOf(h).size; }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// The largest band buffer the reader allocates for a re-encoded page, and the largest single
// allocation libtiff may make for it.
constexpr std::uint64_t kMaxBandBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxLibtiffAllocation = std::uint64_t{512} << 20;

// Multiplies without overflow by dividing the limit before each step. Anything above kMaxBandBytes
// comes back as kMaxBandBytes + 1, so callers need only compare the result with the limit.
std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t product = 1;
  for (const std::uint64_t factor : factors) {
    if (factor != 0 && product > kMaxBandBytes / factor) return kMaxBandBytes + 1;
    product *= factor;
  }
  return product;
}

bool littleEndianHost() {
  const std::uint16_t probe = 1;
  return *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
}

// libtiff gives 16-bit samples in the machine's order; PDF wants them big-endian.
void makeBigEndian16(std::uint8_t* data, std::uint64_t size) {
  // Stops before a lone last byte, so an odd size never reaches past the buffer.
  for (std::uint64_t i = 0; i + 1 < size; i += 2) std::swap(data[i], data[i + 1]);
}

// Indexes count from 0, messages from 1: index 0 is "page 1".
std::string pageName(int index) { return "page " + std::to_string(index + 1); }

std::string tooManyPixels(int index, std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
  return pageName(index) + " has " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the limit of " + std::to_string(limit) + " pixels per page";
}

// The width and height that the first directory declares, read without libtiff: for the
// message when libtiff refuses a page too large for its own arithmetic. 0 when not found.
std::pair<std::uint64_t, std::uint64_t> declaredFirstPageSize(int fd) {
  unsigned char header[16] = {0};
  // Fewer than 8 bytes cannot hold even the classic TIFF header. pread leaves the descriptor's own
  // position alone.
  if (::pread(fd, header, sizeof header, 0) < 8) return {0, 0};
  const bool little = header[0] == 'I';
  auto number = [little](const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    // Takes the lowest byte first, from the front or the back according to the byte order: the
    // bytes 01 02 give 513 in a little-endian file and 258 in a big-endian one.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{p[little ? i : bytes - 1 - i]} << (8 * i);
    return value;
  };
  // Version 43 marks a BigTIFF, whose first directory offset is 8 bytes at position 8; a classic
  // file has 4 bytes at position 4.
  const bool big = number(header + 2, 2) == 43;
  const std::uint64_t ifd = big ? number(header + 8, 8) : number(header + 4, 4);
  unsigned char countBytes[8] = {0};
  if (::pread(fd, countBytes, big ? 8 : 2, static_cast<off_t>(ifd)) != (big ? 8 : 2)) return {0, 0};
  // The cap bounds the loop when a damaged file declares a huge number of entries.
  const std::uint64_t count = std::min<std::uint64_t>(number(countBytes, big ? 8 : 2), 4096);
  // An entry is tag, type, count and value. The count and the value take 4 bytes each in a classic
  // file and 8 each in a BigTIFF, hence 12 or 20 bytes with the value at 8 or 12.
  const int entrySize = big ? 20 : 12, valueAt = big ? 12 : 8;
  std::uint64_t width = 0, height = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char entry[20] = {0};
    if (::pread(fd, entry, entrySize, static_cast<off_t>(ifd + (big ? 8 : 2) + i * entrySize)) != entrySize) break;
    const std::uint64_t tag = number(entry, 2), type = number(entry + 2, 2);
    const int size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : type == TIFF_LONG8 ? 8 : 0;
    if (size == 0) continue;
    if (tag == TIFFTAG_IMAGEWIDTH) width = number(entry + valueAt, size);
    if (tag == TIFFTAG_IMAGELENGTH) height = number(entry + valueAt, size);
  }
  return {width, height};
}

}  // namespace

// The bits are multiplied out first and then rounded up to whole bytes: 10 pixels of one 1-bit
// component are 10 bits, so (10 + 7) / 8 = 2 bytes.
std::uint64_t rowBytes(std::uint32_t width, int components, int bits) {
  return (checkedProduct({width, static_cast<std::uint64_t>(components), static_cast<std::uint64_t>(bits)}) + 7) / 8;
}

TiffReader::TiffReader(const std::string& path, const ConversionLimits& limits) : limits_(limits), path_(path) {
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
  // The reader itself is the user data for errors, so what libtiff reports while opening is
  // already in messages_ when fail() runs below. Null marks the warnings.
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffReader::onMessage, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffReader::onMessage, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxLibtiffAllocation));
  // The "m" in the mode turns memory mapping off, so every read goes through readProc.
  tif_ = TIFFClientOpenExt(path.c_str(), "rm", &file_, readProc, writeProc, seekProc, closeProc, sizeProc,
                           mapProc, unmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tif_ == nullptr) {
    // The size must be read before the descriptor is closed. The closing is done by hand because
    // the destructor does not run for an object whose constructor throws.
    const auto [width, height] = declaredFirstPageSize(file_.fd);
    ::close(file_.fd);
    file_.fd = -1;
    // Dividing instead of multiplying keeps a huge declared size from overflowing. With a limit of
    // 100 pixels, 30 x 4 is refused because 30 is more than 100 / 4 = 25.
    if (width != 0 && height != 0 && (height > limits_.maxPagePixels || width > limits_.maxPagePixels / height)) {
      fail(tooManyPixels(0, width, height, limits_.maxPagePixels));
    }
    fail("not a TIFF file");
  }
  pageCount_ = TIFFNumberOfDirectories(tif_);
  if (pageCount_ <= 0) {
    // The constructor throws here too, so both the handle and the descriptor must be released
    // first.
    TIFFClose(tif_);
    ::close(file_.fd);
    fail("no pages");
  }
}

TiffReader::~TiffReader() {
  // libtiff goes first: its handle still refers to file_ and the descriptor until TIFFClose
  // returns.
  if (tif_ != nullptr) TIFFClose(tif_);
  if (file_.fd >= 0) ::close(file_.fd);
}

int TiffReader::onMessage(tiff*, void* user, const char* module, const char* format, va_list args) {
  if (user != nullptr) {  // errors are kept; warnings (user == nullptr) are dropped
    auto& self = *static_cast<TiffReader*>(user);
    char text[512];
    // A message longer than 511 characters is cut to fit.
    std::vsnprintf(text, sizeof text, format, args);
    if (!self.messages_.empty()) self.messages_ += "; ";
    if (module != nullptr && *module != '\0') self.messages_ += std::string(module) + ": ";
    self.messages_ += text;
  }
  // A nonzero result tells libtiff that the message is handled, so its global handler does not
  // print it.
  return 1;
}

void TiffReader::fail(const std::string& what) const {
  std::string description = "Invalid TIFF \"" + path_ + "\": " + what;
  // messages_ is never cleared, so errors libtiff reported for earlier pages appear here as well.
  if (!messages_.empty()) description += " (" + messages_ + ")";
  throw RuntimeError(pdf_result::InvalidTiff, description);
}

void TiffReader::select(int index) {
  // The decoders call page() again for a page that is often already current; this return spares
  // reading its directory a second time.
  if (index >= 0 && index < pageCount_ && static_cast<int>(TIFFCurrentDirectory(tif_)) == index) return;
  // Pages are read in order: the next directory follows the current one's link, where setting
  // it by number would walk the chain from the first page again.
  const bool next = index > 0 && static_cast<int>(TIFFCurrentDirectory(tif_)) == index - 1;
  // The range is tested first, so libtiff never gets an index outside the file. After index 2,
  // index 3 follows the link, while index 5 or a step back is set by number.
  if (index < 0 || index >= pageCount_ ||
      !(next ? TIFFReadDirectory(tif_) : TIFFSetDirectory(tif_, static_cast<tdir_t>(index)))) {
    fail(pageName(index) + " cannot be read");
  }
  // The count stops at the first directory that cannot be read; a last page that still links
  // to a further one means pages were lost (a file cut short, a damaged directory).
  if (index == pageCount_ - 1 && !TIFFLastDirectory(tif_)) fail(pageName(index + 1) + " cannot be read");
}

TiffPage TiffReader::page(int index) {
  select(index);
  TiffPage page;
  TIFF* t = tif_;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page.height) ||
      page.width == 0 || page.height == 0) {
    fail(pageName(index) + " has no size");
  }
  // The product is taken in 64 bits: 70000 x 70000 is 4.9 billion, which would wrap in 32.
  if (static_cast<std::uint64_t>(page.width) * page.height > limits_.maxPagePixels) {
    fail(tooManyPixels(index, page.width, page.height, limits_.maxPagePixels));
  }
  // The Defaulted calls fill in the TIFF default when a tag is absent, so a page without this one
  // has 1 bit per sample.
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
  // These bounds hold for everything that follows, which keeps the row size arithmetic in the
  // decoders small.
  if (page.samplesPerPixel == 0 || page.samplesPerPixel > 16 || page.bitsPerSample == 0 || page.bitsPerSample > 32) {
    fail("page " + std::to_string(index + 1) + " has " + std::to_string(page.samplesPerPixel) + " samples of " +
         std::to_string(page.bitsPerSample) + " bits");
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &page.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &page.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &page.fillOrder);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &page.photometric)) {
    // Without a photometric tag the sample count decides: three or more samples are taken as RGB,
    // fewer as white-is-zero.
    page.photometric = page.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }
  // The predictor belongs to the codec, so it is asked for only where one of these is in use;
  // otherwise page.predictor keeps its 1.
  if (page.compression == COMPRESSION_LZW || page.compression == COMPRESSION_ADOBE_DEFLATE ||
      page.compression == COMPRESSION_DEFLATE) {
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &page.predictor);
  }
  if (page.compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &page.t4Options);
  if (page.compression == COMPRESSION_CCITTFAX4) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP4OPTIONS, &page.t6Options);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &page.inkSet);
  std::uint16_t extraCount = 0;
  std::uint16_t* extraKinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds)) {
    page.extraSamples = extraCount;
    // Only the first extra sample can count as alpha; further ones are merely counted in
    // extraSamples.
    if (extraCount > 0 && (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
      page.alpha = extraKinds[0];
    }
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &page.orientation);
  if (page.orientation < ORIENTATION_TOPLEFT || page.orientation > ORIENTATION_LEFTBOT) {
    page.orientation = ORIENTATION_TOPLEFT;
  }
  page.bigEndian = TIFFIsBigEndian(t) != 0;

  float xres = 0, yres = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  // A resolution given for one direction serves for both. When neither tag is present both stay 0,
  // which means unknown.
  if (xres <= 0) xres = yres;
  if (yres <= 0) yres = xres;
  // 100 pixels per centimeter become 254 dpi. A unit that is neither inch nor centimeter gives a
  // scale of 0, so the page counts as having no resolution.
  const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
  page.xDpi = xres * scale;
  page.yDpi = yres * scale;

  if (page.photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (page.bitsPerSample <= 8 && TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      // A 4-bit page has 16 entries per color, 48 values in all. They are copied because the
      // arrays belong to libtiff and last only while this directory is current.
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
    // A JPEG stream of 4 bytes is just its start and end markers, so only a longer one can hold
    // tables.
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
    // A missing, zero or oversized rows-per-strip value means one strip for the whole page.
    pieceHeight = rows == 0 || rows > page.height ? page.height : rows;
  }
  if (pieceWidth == 0 || pieceHeight == 0) fail(pageName(index) + " has empty strips");
  const std::uint64_t count = page.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  // Rounded up, so a partly filled last column counts: a width of 1000 with tiles of 256 gives
  // 1255 / 256 = 4 across.
  const std::uint64_t across = (std::uint64_t{page.width} + pieceWidth - 1) / pieceWidth;
  const std::uint64_t down = (std::uint64_t{page.height} + pieceHeight - 1) / pieceHeight;
  const std::uint64_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samplesPerPixel : 1;
  // The piece positions below and the strip numbers in decodeSamples are computed from this grid,
  // so a table of another length is refused.
  if (across * down * planes != count) {
    fail(pageName(index) + " has " + std::to_string(count) + " strips or tiles, expected " +
         std::to_string(across * down * planes));
  }
  // Every piece has an offset of at least two bytes in the file.
  if (count > 1 && count > fileSize_ / 2) {
    fail(pageName(index) + " declares " + std::to_string(count) + " strips or tiles, more than the file can hold");
  }
  // Only the pieces of the first plane have a place of their own: planar pages are re-encoded.
  page.pieces.reserve(across * down);
  for (std::uint32_t i = 0; i < across * down; ++i) {
    TiffPiece piece;
    int failed = 0;
    piece.offset = TIFFGetStrileOffsetWithErr(t, i, &failed);
    piece.length = TIFFGetStrileByteCountWithErr(t, i, &failed);
    if (failed) fail(pageName(index) + " has no strip offsets");
    // Pieces are numbered row by row. With 4 tiles of 256 x 256 across, piece 6 lies at x = 2 *
    // 256 = 512 and y = 1 * 256 = 256.
    piece.x = (i % across) * pieceWidth;
    piece.y = (i / across) * pieceHeight;
    piece.width = page.tiled ? pieceWidth : page.width;
    // The last strip is cut to the page: at height 100 with strips of 30, the one at y = 90 has 10
    // rows. Tiles keep their full size, and decodeSamples clips them.
    piece.height = page.tiled ? pieceHeight : std::min(pieceHeight, page.height - piece.y);
    page.pieces.push_back(piece);
  }
  return page;
}

void TiffReader::decodeSamples(int index, const RowSink& sink) {
  const TiffPage info = page(index);  // selects the page too
  TIFF* t = tif_;
  const int components = info.samplesPerPixel;
  const int bits = info.bitsPerSample;
  const int planes = info.planar == PLANARCONFIG_SEPARATE ? components : 1;
  // Planes are woven together by copying whole bytes per sample, which works only for samples of 8
  // or 16 bits.
  if (planes > 1 && bits != 8 && bits != 16) fail("planar " + pageName(index) + " with odd sample size");
  const std::uint64_t row = rowBytes(info.width, components, bits);
  if (row > kMaxBandBytes) fail(pageName(index) + " has rows too long");
  const bool swap = bits == 16 && littleEndianHost();
  auto deliver = [&](std::uint8_t* rows, std::uint32_t count) {
    // Swapped in place, in a buffer that is filled again for the next band: the sink must use or
    // copy the rows before it returns.
    if (swap) makeBigEndian16(rows, row * count);
    sink(rows, count);
  };

  if (!info.tiled && planes == 1) {
    // A row at a time: libtiff decodes each strip as it goes and holds only its compressed bytes.
    if (TIFFScanlineSize64(t) != row) fail(pageName(index) + " has rows of an unexpected size");
    // libtiff's scanline size was just found equal to row, so each decoded line exactly fills this
    // buffer.
    std::vector<std::uint8_t> line(row);
    for (std::uint32_t y = 0; y < info.height; ++y) {
      if (TIFFReadScanline(t, line.data(), y, 0) < 0) fail(pageName(index) + " cannot be decoded");
      deliver(line.data(), 1);
    }
    return;
  }

  // A band at a time: a strip of every plane, or a row of tiles.
  const std::uint32_t bandHeight = info.pieces.front().height;
  // Counts the pieces of the first row, those at y = 0: 4 for a page four tiles wide, 1 for
  // strips.
  std::size_t across = 1;
  while (across < info.pieces.size() && info.pieces[across].y == 0) ++across;
  const int planeComponents = planes > 1 ? 1 : components;
  const std::uint64_t planeRow = rowBytes(info.width, planeComponents, bits);
  const std::uint64_t bandBytes = checkedProduct({row, bandHeight});
  const tmsize_t pieceSize = info.tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  // Tested before the buffers are allocated, so sizes declared by a damaged file cannot ask for
  // more than the limit.
  if (bandBytes > kMaxBandBytes || pieceSize <= 0 || static_cast<std::uint64_t>(pieceSize) > kMaxBandBytes) {
    fail(pageName(index) + " has strips or tiles too large");
  }
  std::vector<std::uint8_t> band(bandBytes);
  std::vector<std::uint8_t> plane(planes > 1 ? checkedProduct({planeRow, bandHeight}) : 0);
  // Separate planes are first gathered one at a time in plane and then woven into band;
  // interleaved pieces are copied into band directly.
  std::uint8_t* target = planes > 1 ? plane.data() : band.data();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceSize));
  const std::size_t bytesPerSample = bits / 8 ? bits / 8 : 1;
  for (std::size_t first = 0; first < info.pieces.size(); first += across) {
    const std::uint32_t y0 = info.pieces[first].y;
    // The last band may be shorter: at height 1000 with tiles of 256, the one at y0 = 768 has 232
    // rows.
    const std::uint32_t rows = std::min(bandHeight, info.height - y0);
    for (int p = 0; p < planes; ++p) {
      for (std::size_t i = first; i < first + across && i < info.pieces.size(); ++i) {
        const TiffPiece& at = info.pieces[i];
        // All pieces of one plane come before those of the next: with 12 pieces per plane, piece 5
        // of plane 2 is number 2 * 12 + 5 = 29.
        const auto strile = static_cast<std::uint32_t>(p * info.pieces.size() + i);
        const tmsize_t got = info.tiled ? TIFFReadEncodedTile(t, strile, piece.data(), pieceSize)
                                        : TIFFReadEncodedStrip(t, strile, piece.data(), pieceSize);
        if (got < 0) fail(pageName(index) + " cannot be decoded");
        const std::uint64_t pieceRow = rowBytes(at.width, planeComponents, bits);
        // A tile at the right edge reaches past the page: at x = 768 on a page 1000 wide only 232
        // of its 256 columns are copied, while pieceRow still steps over the full tile row.
        const std::uint32_t columns = std::min(at.width, info.width - at.x);
        const std::uint64_t copyBytes = rowBytes(columns, planeComponents, bits);
        const std::uint64_t skip = rowBytes(at.x, planeComponents, bits);
        // Tiles start on whole bytes (their width is a multiple of 16); a file that says
        // otherwise is not copied bit by bit.
        if ((static_cast<std::uint64_t>(at.x) * planeComponents * bits) % 8 != 0 || skip + copyBytes > planeRow) {
          fail(pageName(index) + " has tiles off the byte grid");
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          // Keeps the copy inside the piece buffer when its rows would need more bytes than
          // libtiff's piece size.
          if ((r + 1) * pieceRow > static_cast<std::uint64_t>(pieceSize)) break;
          std::memcpy(target + r * planeRow + skip, piece.data() + r * pieceRow, copyBytes);
        }
      }
      if (planes > 1) {
        const std::size_t pixels = static_cast<std::size_t>(info.width) * rows;
        for (std::size_t px = 0; px < pixels; ++px) {
          // Sample p of a pixel goes p places into that pixel's group. With 3 planes of 16 bits,
          // pixel 10 of plane 1 moves from byte 20 of the plane to byte (10 * 3 + 1) * 2 = 62 of
          // the band.
          std::memcpy(band.data() + (px * planes + p) * bytesPerSample, plane.data() + px * bytesPerSample,
                      bytesPerSample);
        }
      }
    }
    deliver(band.data(), rows);
  }
}

void TiffReader::decodeRgba(int index, const RowSink& sink) {
  const TiffPage info = page(index);
  char message[1024] = {0};
  TIFFRGBAImage image{};
  // libtiff puts its reason for refusing the page into message, which the error then quotes.
  if (!TIFFRGBAImageOK(tif_, message) || !TIFFRGBAImageBegin(&image, tif_, 0, message)) {
    fail(pageName(index) + " cannot be decoded: " + message);
  }
  // Declared only after TIFFRGBAImageBegin has succeeded; it releases the image on every way out,
  // including an exception from fail() or the sink.
  struct End {
    TIFFRGBAImage& image;
    ~End() { TIFFRGBAImageEnd(&image); }
  } end{image};
  // Rows in their stored order: the page's matrix shows them the right way round.
  image.req_orientation = image.orientation;
  // A strip or a row of tiles at a time (libtiff decodes whole pieces), fewer rows where that
  // would be too much memory.
  const std::uint64_t rgbaRow = std::uint64_t{info.width} * 4;
  std::uint32_t band = std::min(info.pieces.front().height, info.height);
  if (checkedProduct({rgbaRow, band}) > kMaxBandBytes) {
    // As many rows as fit the limit, but at least one: a page 20000 pixels wide needs 80000 bytes
    // a row, so 13421 rows.
    band = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kMaxBandBytes / rgbaRow));
  }
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(info.width) * band);
  std::vector<std::uint8_t> bytes(raster.size() * 4);
  for (std::uint32_t y = 0; y < info.height; y += band) {
    const std::uint32_t rows = std::min(band, info.height - y);
    // Tells libtiff at which row of the page the next call starts; the raster itself is filled
    // from its beginning each time.
    image.row_offset = static_cast<int>(y);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.data(), info.width, rows)) fail(pageName(index) + " cannot be decoded");
    const std::size_t count = static_cast<std::size_t>(info.width) * rows;
    for (std::size_t i = 0; i < count; ++i) {
      // The pixels are packed in 32-bit numbers. Taking the channels out with libtiff's macros
      // gives the byte order R, G, B, A on any machine.
      bytes[i * 4] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
      bytes[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
      bytes[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
      bytes[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
    }
    sink(bytes.data(), rows);
  }
}

}  // namespace autotallix
