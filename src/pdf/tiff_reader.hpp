// Reading a multi-page TIFF for the conversion: what each page is, where its compressed pieces
// (strips or tiles) lie in the file, and the page's pixels decoded when they must be re-encoded.
//
// A `TiffReader` owns one open TIFF (closed by its destructor) and collects libtiff's messages
// for that file instead of printing them. Reading a page's description never decodes pixels;
// decoding hands the rows on a band at a time, so memory does not grow with the page.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/conversion_limits.hpp"

struct tiff;

namespace autotallix {

/// One compressed strip or tile: where its bytes are and which pixels it covers (from the top
/// left corner of the page; a tile at the right or bottom edge reaches past the page).
struct TiffPiece {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

/// The tags of one page that the conversion looks at.
struct TiffPage {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bitsPerSample = 1, samplesPerPixel = 1, sampleFormat = 1;
  std::uint16_t photometric = 0, compression = 1, planar = 1, fillOrder = 1, predictor = 1;
  std::uint16_t inkSet = 1, extraSamples = 0;
  std::uint16_t alpha = 0;  // EXTRASAMPLE_ASSOCALPHA or _UNASSALPHA when the first extra sample is alpha
  std::uint16_t orientation = 1;  // 1 to 8: where row 0 and column 0 are shown
  std::uint32_t t4Options = 0, t6Options = 0;
  bool tiled = false;
  bool bigEndian = false;  // the file's byte order
  double xDpi = 0, yDpi = 0;  // 0 when the page gives no resolution
  std::vector<std::uint16_t> colormap;  // red, then green, then blue entries (palette pages)
  std::string jpegTables;               // the JPEGTables tag: an abbreviated JPEG stream
  std::vector<TiffPiece> pieces;        // in file order: strips top to bottom, tiles row by row
};

/// Receives a decoded page, `count` rows at a time in their stored order (top to bottom as
/// stored; the page's orientation is not applied). Rows are padded to whole bytes.
using RowSink = std::function<void(const std::uint8_t* rows, std::uint32_t count)>;

/// The bytes of one row of `width` pixels of `components` samples of `bits` bits.
std::uint64_t rowBytes(std::uint32_t width, int components, int bits);

class TiffReader {
 public:
  /// Opens the file. Raises a RuntimeError numbered with the conversion's result code: 99 when
  /// the file cannot be opened, 97 when it is not a readable TIFF.
  explicit TiffReader(const std::string& path, const ConversionLimits& limits = {});
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  int pageCount() const noexcept { return pageCount_; }
  std::uint64_t fileSize() const noexcept { return fileSize_; }
  /// The descriptor of the open file (for reading pieces directly).
  int fd() const noexcept { return file_.fd; }

  /// The description of page `index` (from 0). Raises error 97 for a page that cannot be read,
  /// that is larger than the limits allow, or (the last page) whose link to a further page
  /// leads nowhere readable: a TIFF is converted whole or not at all.
  TiffPage page(int index);
  /// The page's samples as stored (interleaved, extra samples included, 16-bit samples made
  /// big-endian), for pages whose layout PDF can show but whose compression it cannot take as
  /// it is: a row at a time for strips, a strip or a row of tiles for planar or tiled pages.
  /// Raises error 97.
  void decodeSamples(int index, const RowSink& sink);
  /// The page rendered by libtiff's general reader (any photometric, any layout) to 8-bit RGBA
  /// with premultiplied alpha, a strip or a row of tiles at a time. Raises error 97.
  void decodeRgba(int index, const RowSink& sink);

  /// libtiff's messages so far, joined.
  const std::string& messages() const noexcept { return messages_; }

  /// The open file as libtiff reads it: a position and a window of bytes read ahead.
  struct FileHandle {
    static constexpr std::uint64_t kWindow = 16384;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::uint64_t windowStart = 0;
    std::string window;
  };

 private:
  void select(int index);
  [[noreturn]] void fail(const std::string& what) const;
  static int onMessage(tiff*, void* user, const char* module, const char* format, va_list args);

  FileHandle file_;
  ConversionLimits limits_;
  tiff* tif_ = nullptr;
  int pageCount_ = 0;
  std::uint64_t fileSize_ = 0;
  std::string path_;
  std::string messages_;
};

}  // namespace autotallix
