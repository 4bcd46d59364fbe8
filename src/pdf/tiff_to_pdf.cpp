#include "pdf/tiff_to_pdf.hpp"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "pdf/page_layout.hpp"
#include "pdf/pdf_file_writer.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/replacement_file.hpp"

namespace autotallix {

namespace {

const std::array<std::uint8_t, 256>& bitReversal() {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      int reversed = 0;
      for (int b = 0; b < 8; ++b) reversed |= ((i >> b) & 1) << (7 - b);
      t[i] = static_cast<std::uint8_t>(reversed);
    }
    return t;
  }();
  return table;
}

std::string readAt(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string data(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) throw RuntimeError(pdf_result::InvalidTiff, "The TIFF ends inside a strip");
    done += static_cast<std::uint64_t>(got);
  }
  return data;
}

bool startsWithSoi(const std::string& data) {
  return data.size() > 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8;
}

// Whether the markers before the scan hold an Adobe marker already.
bool hasAdobeMarker(const std::string& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xDA || marker == 0xD9) return false;  // start of scan, end of image
    const std::size_t length = (std::size_t{static_cast<unsigned char>(jpeg[at + 2])} << 8) |
                               static_cast<unsigned char>(jpeg[at + 3]);
    if (marker == 0xEE && jpeg.compare(at + 4, 5, "Adobe") == 0) return true;
    at += 2 + length;
  }
  return false;
}

// One complete JPEG stream that a DCT decoder reads on its own: SOI, an Adobe marker saying
// the samples are RGB (when asked and the strip has none), the tables of the JPEGTables tag,
// then the strip without its own SOI.
std::string completeJpeg(const std::string& tables, const std::string& strip, bool rgbMarker) {
  if (!startsWithSoi(strip)) return strip;
  std::string merged = strip.substr(0, 2);
  if (rgbMarker && !hasAdobeMarker(strip)) {
    // APP14 "Adobe": version 100, no flags, transform 0 (the components are RGB as they are).
    static const char kAdobeRgb[] = "\xFF\xEE\x00\x0E" "Adobe" "\x00\x64\x00\x00\x00\x00\x00";
    merged.append(kAdobeRgb, sizeof kAdobeRgb - 1);
  }
  if (tables.size() > 4 && startsWithSoi(tables)) {
    std::size_t tablesEnd = tables.size();
    if (static_cast<unsigned char>(tables[tablesEnd - 2]) == 0xFF &&
        static_cast<unsigned char>(tables[tablesEnd - 1]) == 0xD9) {
      tablesEnd -= 2;
    }
    merged.append(tables, 2, tablesEnd - 2);
  }
  merged.append(strip, 2, std::string::npos);
  return merged;
}

// The PDF may not outgrow the TIFF past the limits.
class OutputBudget {
 public:
  OutputBudget(const ConversionLimits& limits, std::uint64_t tiffSize) : limits_(limits) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t factor = std::max<std::uint64_t>(1, limits.outputFactor);
    bytes_ = tiffSize > (most - limits.outputAllowance) / factor ? most : tiffSize * factor + limits.outputAllowance;
  }
  // Raises error 97 when `more` bytes after what `out` holds would pass the limit.
  void check(const PdfFileWriter& out, std::uint64_t more) const {
    if (more <= bytes_ && out.size() <= bytes_ - more) return;
    throw RuntimeError(pdf_result::InvalidTiff,
                       "The PDF would be larger than " + std::to_string(limits_.outputFactor) + " times the TIFF and " +
                           std::to_string(limits_.outputAllowance >> 20) +
                           " MiB, the limit of its size (strips that share their data, or a page decoding to far "
                           "more than it holds)");
  }

 private:
  ConversionLimits limits_;
  std::uint64_t bytes_ = 0;
};

// A stream's data compressed with Flate as it comes, straight into the PDF.
class FlateStream {
 public:
  FlateStream(PdfFileWriter& out, const OutputBudget& budget) : out_(out), budget_(budget), chunk_(1 << 16, '\0') {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) {
      throw RuntimeError(pdf_result::InvalidTiff, "Unable to compress a page");
    }
  }
  ~FlateStream() { deflateEnd(&z_); }
  FlateStream(const FlateStream&) = delete;
  FlateStream& operator=(const FlateStream&) = delete;

  void write(const std::uint8_t* data, std::size_t size) { pump(data, size, Z_NO_FLUSH); }
  void finish() { pump(nullptr, 0, Z_FINISH); }

 private:
  void pump(const std::uint8_t* data, std::size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(chunk_.data());
      z_.avail_out = static_cast<uInt>(chunk_.size());
      status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) throw RuntimeError(pdf_result::InvalidTiff, "Unable to compress a page");
      const std::size_t made = chunk_.size() - z_.avail_out;
      budget_.check(out_, made);
      out_.streamData(std::string_view(chunk_.data(), made));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }

  PdfFileWriter& out_;
  const OutputBudget& budget_;
  z_stream z_{};
  std::string chunk_;
};

// How decoded rows are laid out.
struct DecodedLayout {
  std::uint32_t width = 0;
  int samples = 1;         // per pixel, alpha included
  int colourSamples = 1;   // the ones before the alpha
  int bytesPerSample = 1;  // 1 or 2 (big-endian)
  bool premultiplied = false;
};

// The colour samples (made unassociated when they were premultiplied) or the alpha samples of
// `count` rows of interleaved samples.
void extractSamples(const DecodedLayout& layout, const std::uint8_t* rows, std::uint32_t count, bool alpha,
                    std::vector<std::uint8_t>& out) {
  const std::size_t pixels = static_cast<std::size_t>(layout.width) * count;
  const std::size_t size = static_cast<std::size_t>(layout.bytesPerSample);
  out.resize(pixels * (alpha ? 1 : layout.colourSamples) * size);
  const std::uint64_t max = size == 2 ? 65535 : 255;
  auto read = [size](const std::uint8_t* p) -> std::uint64_t {
    return size == 2 ? (std::uint64_t{p[0]} << 8) | p[1] : p[0];
  };
  std::uint8_t* to = out.data();
  for (std::size_t px = 0; px < pixels; ++px) {
    const std::uint8_t* from = rows + px * layout.samples * size;
    const std::uint8_t* alphaAt = from + layout.colourSamples * size;
    if (alpha) {
      std::memcpy(to, alphaAt, size);
      to += size;
      continue;
    }
    const std::uint64_t a = read(alphaAt);
    for (int s = 0; s < layout.colourSamples; ++s, to += size) {
      std::uint64_t value = read(from + s * size);
      if (layout.premultiplied && a != 0) value = std::min(max, (value * max + a / 2) / a);
      if (size == 2) to[0] = static_cast<std::uint8_t>(value >> 8);
      to[size - 1] = static_cast<std::uint8_t>(value);
    }
  }
}

// Decodes the page and writes one Flate image stream of it: the colour samples, or with
// `alpha` its soft mask.
void writeDecodedStream(PdfFileWriter& out, TiffReader& reader, int index, const TiffPage& page, const ImagePlan& plan,
                        int number, const std::string& dictionary, bool alpha, const OutputBudget& budget) {
  out.beginStream(number, dictionary);
  FlateStream flate(out, budget);
  DecodedLayout layout;
  layout.width = page.width;
  if (plan.source == PixelSource::Rgb) {
    layout.samples = 4;
    layout.colourSamples = 3;
    layout.premultiplied = plan.alpha != 0;
  } else {
    layout.samples = page.samplesPerPixel;
    layout.colourSamples = plan.components;
    layout.bytesPerSample = plan.bitsPerComponent == 16 ? 2 : 1;
    layout.premultiplied = plan.alpha == EXTRASAMPLE_ASSOCALPHA;
  }
  const bool asStored = plan.source == PixelSource::Samples && plan.alpha == 0;
  const std::uint64_t storedRow = rowBytes(page.width, page.samplesPerPixel, page.bitsPerSample);
  std::vector<std::uint8_t> taken;
  const RowSink sink = [&](const std::uint8_t* rows, std::uint32_t count) {
    if (asStored) {
      flate.write(rows, storedRow * count);
      return;
    }
    extractSamples(layout, rows, count, alpha, taken);
    flate.write(taken.data(), taken.size());
  };
  if (plan.source == PixelSource::Rgb) {
    reader.decodeRgba(index, sink);
  } else {
    reader.decodeSamples(index, sink);
  }
  flate.finish();
  out.endStream();
}

std::uint16_t firstTwoBytes(const TiffReader& reader, const TiffPage& page) {
  if (page.pieces.empty() || page.pieces[0].length < 2 || page.pieces[0].offset + 2 > reader.fileSize()) return 0;
  unsigned char bytes[2] = {0, 0};
  if (::pread(reader.fd(), bytes, 2, static_cast<off_t>(page.pieces[0].offset)) != 2) return 0;
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The image dictionary's entries (without /Length) for one piece.
std::string imageDictionary(const ImagePlan& plan, const TiffPiece& piece) {
  std::string dict = " /Type /XObject /Subtype /Image /Width " + std::to_string(piece.width) + " /Height " +
                     std::to_string(piece.height) + " /ColorSpace " + plan.colorSpace + " /BitsPerComponent " +
                     std::to_string(plan.bitsPerComponent) + " /Filter " + plan.filter;
  const std::string parms = decodeParms(plan, piece);
  if (!parms.empty()) dict += " /DecodeParms " + parms;
  if (plan.invert) {
    dict += " /Decode [";
    for (int c = 0; c < plan.components; ++c) dict += c ? " 1 0" : "1 0";
    dict += "]";
  }
  return dict;
}

// Writes the re-encoded image of a page (and its soft mask) as object `image`.
void writeDecodedImage(PdfFileWriter& out, TiffReader& reader, int index, const TiffPage& page, const ImagePlan& plan,
                       int image, std::string dict, const OutputBudget& budget) {
  const int mask = plan.alpha != 0 ? out.reserve() : 0;
  if (mask != 0) dict += " /SMask " + std::to_string(mask) + " 0 R";
  writeDecodedStream(out, reader, index, page, plan, image, dict, false, budget);
  if (mask == 0) return;
  // Decoded a second time: the file holds one stream at a time, and memory one band.
  const int bits = plan.source == PixelSource::Rgb ? 8 : plan.bitsPerComponent;
  const std::string maskDict = " /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) + " /Height " +
                               std::to_string(page.height) + " /ColorSpace /DeviceGray /BitsPerComponent " +
                               std::to_string(bits) + " /Filter /FlateDecode";
  writeDecodedStream(out, reader, index, page, plan, mask, maskDict, true, budget);
}

// Writes page `index`: its images, content stream and page object. Returns the page's number;
// sets `userUnit` when the page needed a /UserUnit.
int writePage(PdfFileWriter& out, TiffReader& reader, int index, int pagesObject, const OutputBudget& budget,
              bool& userUnit, PageOverlay* overlay, const std::string& overlayFonts) {
  const TiffPage page = reader.page(index);
  const ImagePlan plan = planImage(page, reader.fileSize(), firstTwoBytes(reader, page));
  const PageLayout layout = layOutPage(page, index);
  const double sx = layout.unitsPerColumn, sy = layout.unitsPerRow;

  std::vector<TiffPiece> pieces;
  if (plan.source == PixelSource::Copy) {
    pieces = page.pieces;
  } else {
    pieces.push_back(TiffPiece{0, 0, 0, 0, page.width, page.height});
  }
  std::string xobjects, content = layout.matrix;
  // Tiles at the right and bottom edges reach past the image: it is clipped to its own box.
  if (pieces.size() > 1) {
    content += "0 0 " + pdfNumber(layout.imageWidth) + " " + pdfNumber(layout.imageHeight) + " re W n\n";
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TiffPiece& piece = pieces[i];
    const int image = out.reserve();
    const std::string dict = imageDictionary(plan, piece);
    if (plan.source != PixelSource::Copy) {
      writeDecodedImage(out, reader, index, page, plan, image, dict, budget);
    } else if (plan.reverseBits || plan.jpegTables || plan.adobeMarker) {
      budget.check(out, piece.length);
      std::string data = readAt(reader.fd(), piece.offset, piece.length);
      if (plan.reverseBits) {
        const auto& table = bitReversal();
        for (char& byte : data) byte = static_cast<char>(table[static_cast<unsigned char>(byte)]);
      }
      if (plan.jpegTables || plan.adobeMarker) data = completeJpeg(page.jpegTables, data, plan.adobeMarker);
      budget.check(out, data.size());
      out.stream(image, dict, data);
    } else {
      budget.check(out, piece.length);
      out.streamFromFile(image, dict, reader.fd(), piece.offset, piece.length);
    }
    const std::string name = "/Im" + std::to_string(i);
    xobjects += " " + name + " " + std::to_string(image) + " 0 R";
    const double y = layout.imageHeight - (static_cast<double>(piece.y) + piece.height) * sy;
    content += "q " + pdfNumber(piece.width * sx) + " 0 0 " + pdfNumber(piece.height * sy) + " " +
               pdfNumber(piece.x * sx) + " " + pdfNumber(y) + " cm " + name + " Do Q\n";
  }
  std::string fonts;
  UprightPlacement shown;
  if (overlay != nullptr) {
    shown = overlay->placement(static_cast<std::size_t>(index), layout);
    // As a stamp would draw it: the page's own drawing (drawn straight as the overlay says)
    // closed in q ... Q, then the overlay.
    const std::string straight = shown.straightens() ? matrixOperator(shown.matrix) : std::string();
    content = "q\n" + straight + content + "Q\nq " + overlay->draw(static_cast<std::size_t>(index), static_cast<std::size_t>(index), layout) + " Q\n";
    if (!overlayFonts.empty()) fonts = " /Font <<" + overlayFonts + " >>";
  }
  budget.check(out, content.size());
  const int contents = out.reserve();
  out.stream(contents, "", content);
  const int pageObject = out.reserve();
  std::string box = "/MediaBox [0 0 " + pdfNumber(layout.width) + " " + pdfNumber(layout.height) + "]";
  if (layout.userUnit != 1) {
    box += " /UserUnit " + pdfNumber(layout.userUnit);
    userUnit = true;
  }
  if (shown.rotate != 0) box += " /Rotate " + std::to_string(shown.rotate);
  out.object(pageObject, "<< /Type /Page /Parent " + std::to_string(pagesObject) + " 0 R " + box +
                             " /Resources << /XObject <<" + xobjects + " >>" + fonts + " >> /Contents " + std::to_string(contents) +
                             " 0 R >>");
  return pageObject;
}

// An overlay whose pages are counted as the PDF has them, without the TIFF's pages left out.
class OverlayWithout final : public PageOverlay {
 public:
  OverlayWithout(PageOverlay& overlay, const std::vector<int>& leftOut) : overlay_(overlay), leftOut_(leftOut) {}
  bool writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) override {
    return overlay_.writeShared(out, pageCount, fonts);
  }
  std::string draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) override {
    const auto before = std::count_if(leftOut_.begin(), leftOut_.end(), [index](int page) {
      return page >= 0 && static_cast<std::size_t>(page) < index;
    });
    return overlay_.draw(index - static_cast<std::size_t>(before), tiffPage, layout);
  }
  UprightPlacement placement(std::size_t tiffPage, const PageLayout& layout) override {
    return overlay_.placement(tiffPage, layout);
  }

 private:
  PageOverlay& overlay_;
  const std::vector<int>& leftOut_;
};

// Refuses to write the PDF over its own input: the same file, also under another name.
void refuseOwnInput(const std::string& tiffPath, const std::string& pdfPath) {
  struct stat input {}, output {};
  if (::stat(tiffPath.c_str(), &input) == 0 && ::stat(pdfPath.c_str(), &output) == 0 &&
      input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
    throw RuntimeError(pdf_result::OutputNotWritten,
                       "The PDF \"" + pdfPath + "\" would replace its own input \"" + tiffPath + "\"");
  }
}

}  // namespace

std::vector<ImagePlan> planTiff(const std::string& tiffPath) {
  TiffReader reader(tiffPath);
  std::vector<ImagePlan> plans;
  for (int i = 0; i < reader.pageCount(); ++i) {
    const TiffPage page = reader.page(i);
    plans.push_back(planImage(page, reader.fileSize(), firstTwoBytes(reader, page)));
  }
  return plans;
}

void convertTiffToPdf(const std::string& tiffPath, const std::string& pdfPath, const ConversionLimits& limits,
                      PageOverlay* overlay, const std::vector<int>& leaveOut) {
  refuseOwnInput(tiffPath, pdfPath);
  TiffReader reader(tiffPath, limits);
  const OutputBudget budget(limits, reader.fileSize());
  std::unique_ptr<ReplacementFile> output;
  try {
    output = std::make_unique<ReplacementFile>(pdfPath);
  } catch (const RuntimeError& error) {
    throw RuntimeError(pdf_result::OutputNotWritten, error.description());
  }
  // 16-bit samples need PDF 1.5; a page's depth is known only when it is read, so the
  // header names the version that every reader of these filters handles.
  PdfFileWriter out(::fileno(output->stream()), pdfPath, "1.5");
  const int catalog = out.reserve();
  const int pages = out.reserve();
  const auto kept = [&](int page) { return std::find(leaveOut.begin(), leaveOut.end(), page) == leaveOut.end(); };
  int pageCount = 0;
  for (int i = 0; i < reader.pageCount(); ++i) pageCount += kept(i);
  // An overlay that cannot draw (no font for a header) leaves the pages as they are.
  std::string overlayFonts;
  if (overlay != nullptr && !overlay->writeShared(out, static_cast<std::size_t>(pageCount), overlayFonts)) {
    overlay = nullptr;
  }
  std::optional<OverlayWithout> renumbered;
  if (overlay != nullptr && !leaveOut.empty()) overlay = &renumbered.emplace(*overlay, leaveOut);
  std::string kids;
  bool userUnit = false;
  for (int i = 0; i < reader.pageCount(); ++i) {
    if (!kept(i)) continue;
    kids += std::to_string(writePage(out, reader, i, pages, budget, userUnit, overlay, overlayFonts)) + " 0 R ";
  }
  out.object(pages, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pageCount) + " >>");
  // /UserUnit came with PDF 1.6.
  out.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R" +
                          (userUnit ? " /Version /1.6" : "") + " >>");
  out.finish(catalog);
  try {
    output->commit();
  } catch (const RuntimeError& error) {
    throw RuntimeError(pdf_result::OutputNotWritten, error.description());
  }
}

}  // namespace autotallix
