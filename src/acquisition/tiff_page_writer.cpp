#include "acquisition/tiff_page_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "acquisition/blank_page.hpp"
#include "acquisition/group4_encoder.hpp"
#include "acquisition/page_pixels.hpp"
#include "acquisition/parallel_deflate.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"

namespace autotallix {
namespace {

constexpr std::uint32_t kSampledRowStep = 16;  // every so many rows tell whether the predictor pays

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

// libtiff's words for a failed write, with the system's reason (errno) where there was one:
// "Write error at scanline 0" alone does not say that the disk is full.
RuntimeError tiffError(const Messages& messages, const std::string& path, int errnoValue) {
  std::string why = messages.last;
  if (errnoValue != 0) why += std::string(why.empty() ? "" : " (") + std::strerror(errnoValue) + (why.empty() ? "" : ")");
  if (errnoValue == ENOSPC || errnoValue == EDQUOT) {
    return RuntimeError(err::DiskFull, "Cannot write the page into \"" + path + "\": " + why);
  }
  return RuntimeError(err::ScannerError, "Cannot write the page into \"" + path + "\"" + (why.empty() ? "" : ": " + why));
}

void setTags(TIFF* tif, const PageImage& page, bool predictor) {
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
      TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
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

// TIFF's horizontal predictor on one row of 8-bit samples: each sample less the one before it
// of the same colour. The row and its result never overlap, so the loop vectorises.
void predictRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t bytes,
                std::size_t samples) {
  const std::size_t head = std::min(samples, bytes);
  for (std::size_t i = 0; i < head; ++i) out[i] = in[i];
  for (std::size_t i = head; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - samples]);
}

// Bits the Huffman codes of these byte counts would take for their bytes (their entropy).
double entropyBits(const std::uint64_t (&counts)[256]) {
  std::uint64_t total = 0;
  for (const std::uint64_t n : counts) total += n;
  double bits = 0;
  for (const std::uint64_t n : counts) {
    if (n != 0) bits += static_cast<double>(n) * std::log2(static_cast<double>(total) / static_cast<double>(n));
  }
  return bits;
}

// Whether grey or colour rows compress smaller with the horizontal predictor, told from a
// sample of rows: it turns a colour page's and a photograph's neighbours into small numbers,
// but on a grey page's sensor noise it makes the differences wider than the values.
bool predictorPays(const PageImage& page, std::size_t rowBytes, std::size_t samples) {
  std::uint64_t plain[256] = {};
  std::uint64_t predicted[256] = {};
  std::vector<std::uint8_t> scratch(rowBytes);
  for (std::uint32_t y = kSampledRowStep / 2; y < page.height; y += kSampledRowStep) {
    const std::uint8_t* row = page.pixels.data() + y * page.stride;
    predictRow(row, scratch.data(), rowBytes, samples);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      ++plain[row[i]];
      ++predicted[scratch[i]];
    }
  }
  return entropyBits(predicted) < entropyBits(plain);
}

// The page as one Deflate strip, compressed here straight from the page's pixels (with the
// horizontal predictor where it pays, a row at a time) and handed to libtiff as raw data:
// neither a copy of the page for the predictor nor libtiff's own working copy.
bool writeDeflateStrip(TIFF* tif, const PageImage& page, std::size_t rowBytes, bool predictor,
                       BlankPageDetector* blank) {
  const std::size_t samples = page.kind == PageImage::Kind::Rgb ? 3 : 1;
  const RowSource rows = [&](std::uint32_t y, std::uint8_t* scratch) {
    const std::uint8_t* in = page.pixels.data() + y * page.stride;
    if (blank != nullptr) blank->addRow(y, in);  // while the row is in the cache
    if (!predictor) return in;
    predictRow(in, scratch, rowBytes, samples);
    return static_cast<const std::uint8_t*>(scratch);
  };
  return deflateRows(rows, page.height, rowBytes, [&](const std::uint8_t* data, std::size_t size) {
    return TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(data), static_cast<tmsize_t>(size)) >= 0;
  });
}

// What an append changes in a file this writer made, kept to undo a failed one: libtiff links
// the new directory into the last one before it writes it, so an append that fails half-way
// (a full disk) would leave a file that no reader can open, losing the pages saved before.
class AppendUndo {
 public:
  explicit AppendUndo(int fd) : fd_(::dup(fd)) {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return;
    size_ = info.st_size;
    link_ = lastLink();
  }
  ~AppendUndo() {
    if (fd_ >= 0) ::close(fd_);
  }
  AppendUndo(const AppendUndo&) = delete;
  AppendUndo& operator=(const AppendUndo&) = delete;

  /// Cuts the file back to its size before the append and ends the directory chain there again.
  void undo() const {
    if (fd_ < 0 || link_ < 0) return;
    [[maybe_unused]] const int cut = ::ftruncate(fd_, size_);
    const std::uint32_t none = 0;
    [[maybe_unused]] const ssize_t put = ::pwrite(fd_, &none, sizeof none, link_);
    ::fsync(fd_);
  }

 private:
  // The offset of the "next directory" field of the last directory (classic TIFF), or -1.
  off_t lastLink() const {
    unsigned char header[8];
    if (::pread(fd_, header, sizeof header, 0) != 8) return -1;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return -1;
    const auto u16 = [little](const unsigned char* b) {
      return static_cast<std::uint32_t>(little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]);
    };
    const auto u32 = [little](const unsigned char* b) {
      return little ? static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<std::uint32_t>(b[3]) << 24
                    : static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1] << 16 | b[2] << 8 | b[3]);
    };
    if (u16(header + 2) != 42) return -1;  // BigTIFF: not made by this writer
    off_t link = 4;
    std::uint32_t next = u32(header + 4);
    for (int directories = 0; next != 0; ++directories) {
      unsigned char count[2];
      unsigned char offset[4];
      if (directories > 65535 || next >= static_cast<std::uint64_t>(size_) ||
          ::pread(fd_, count, 2, next) != 2) {
        return -1;
      }
      link = static_cast<off_t>(next) + 2 + 12 * static_cast<off_t>(u16(count));
      if (::pread(fd_, offset, 4, link) != 4) return -1;
      next = u32(offset);
    }
    return link;
  }

  int fd_;
  off_t size_ = 0;
  off_t link_ = -1;
};

// Raises when the page's buffer cannot hold the rows it says it has.
void checkPage(const PageImage& page) {
  if (page.width == 0 || page.height == 0 || page.stride < tightStride(page.kind, page.width) ||
      page.pixels.size() < page.stride * page.height) {
    throw RuntimeError(err::InvalidProcedureCall, "The page to save holds no image");
  }
}

}  // namespace

std::vector<std::uint8_t> TiffPageWriter::group4Strip(const PageImage& page, BlankPageDetector* blank) {
  checkPage(page);
  if (page.kind != PageImage::Kind::BlackWhite) {
    throw RuntimeError(err::InvalidProcedureCall, "Only a black-and-white page is coded with Group 4");
  }
  // Our own coder: several times faster than libtiff's on scanned pages.
  std::vector<std::uint8_t> strip = encodeGroup4(page.pixels.data(), page.stride, page.width, page.height);
  // The coder reads runs, not rows: the page is counted after it.
  if (blank != nullptr) blank->addRemainingRows();
  return strip;
}

void TiffPageWriter::write(const std::string& path, const PageImage& page, bool replace, BlankPageDetector* blank) {
  if (page.kind == PageImage::Kind::BlackWhite) {
    writeGroup4(path, page, replace, group4Strip(page, blank));
    return;
  }
  checkPage(page);
  const std::size_t rowBytes = tightStride(page.kind, page.width);
  const bool predictor = (page.kind == PageImage::Kind::Gray || page.kind == PageImage::Kind::Rgb) &&
                         predictorPays(page, rowBytes, page.kind == PageImage::Kind::Rgb ? 3 : 1);
  writePage(path, page, replace, predictor, [&](TIFF* tif) {
    const bool written = writeDeflateStrip(tif, page, rowBytes, predictor, blank);
    if (blank != nullptr) blank->addRemainingRows();
    return written;
  });
}

void TiffPageWriter::writeGroup4(const std::string& path, const PageImage& page, bool replace,
                                 const std::vector<std::uint8_t>& strip) {
  checkPage(page);
  writePage(path, page, replace, false, [&](TIFF* tif) {
    return TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size())) >= 0;
  });
}

void TiffPageWriter::writePage(const std::string& path, const PageImage& page, bool replace, bool predictor,
                               const std::function<bool(TIFF*)>& putStrip) {
  // A new file is written under a temporary name and published under the first free name once
  // its first page is whole, so it never mixes with another job's pages and never goes
  // through a link; later pages reopen that very file, never through a link either.
  std::unique_ptr<TemporaryFile> created;
  int fd = -1;
  if (replace) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".tif") != 0) {
      throw RuntimeError(err::InvalidProcedureCall, "A TIFF's name must end in .tif: \"" + path + "\"");
    }
    created = std::make_unique<TemporaryFile>(folderOf(path), bareFileName(path), 0644);
    fd = ::dup(created->descriptor());
    if (fd < 0) throw fileError(errno, "Cannot open", created->path());
  } else {
    fd = openNoFollow(filePath_, O_RDWR);
    if (fd < 0) throw fileError(errno, "Cannot open", filePath_);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != fileDevice_ || info.st_ino != fileInode_) {
      ::close(fd);
      throw RuntimeError(err::PathFileAccessError, "The TIFF \"" + filePath_ + "\" was replaced by another file");
    }
  }
  const bool empty = ::lseek(fd, 0, SEEK_END) == 0;
  ::lseek(fd, 0, SEEK_SET);
  const std::string& name = replace ? path : filePath_;
  const std::unique_ptr<AppendUndo> undo = replace ? nullptr : std::make_unique<AppendUndo>(fd);

  Messages messages;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
  errno = 0;
  TiffFile tif(TIFFFdOpenExt(fd, name.c_str(), empty ? "w" : "a", options));
  const int openErrno = errno;
  TIFFOpenOptionsFree(options);
  if (!tif) {
    ::close(fd);
    throw tiffError(messages, name, openErrno);
  }
  setTags(tif.get(), page, predictor);
  errno = 0;  // what a failed write below leaves here is the system's reason
  const bool written = putStrip(tif.get());
  // TIFFClose writes what it still holds and cannot say that it failed: a flush first that can.
  const bool failed = !written || !TIFFWriteDirectory(tif.get()) || (errno = 0, !TIFFFlush(tif.get()));
  const int reason = failed ? errno : 0;
  tif.reset();
  if (failed) {
    if (undo) undo->undo();
    throw tiffError(messages, name, reason);
  }
  if (created) {
    filePath_ = created->publishUnderFreeName(path.substr(0, path.size() - 4), ".tif");
    struct stat info {};
    ::stat(filePath_.c_str(), &info);
    fileDevice_ = info.st_dev;
    fileInode_ = info.st_ino;
  }
  lastPath_ = path;
  lastAcquisition_ = page.acquisition;
  wroteAny_ = true;
  pagesInFile_ = created ? 1 : pagesInFile_ + 1;
}

}  // namespace autotallix
