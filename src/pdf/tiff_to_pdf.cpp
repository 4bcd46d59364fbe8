#include "pdf/tiff_to_pdf.hpp"

#include <unistd.h>
#include <zlib.h>

#include <array>
#include <memory>

#include "core/error.hpp"
#include "pdf/pdf_file_writer.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/replacement_file.hpp"

namespace autotallix {

namespace {

constexpr double kDefaultDpi = 72.0;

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

// SOI, the tables of the JPEGTables tag, then the strip without its own SOI: one complete
// JPEG stream that a DCT decoder reads on its own.
std::string withJpegTables(const std::string& tables, const std::string& strip) {
  const bool tablesOk = tables.size() > 4 && static_cast<unsigned char>(tables[0]) == 0xFF &&
                        static_cast<unsigned char>(tables[1]) == 0xD8;
  const bool stripOk = strip.size() > 2 && static_cast<unsigned char>(strip[0]) == 0xFF &&
                       static_cast<unsigned char>(strip[1]) == 0xD8;
  if (!tablesOk || !stripOk) return strip;
  std::size_t tablesEnd = tables.size();
  if (static_cast<unsigned char>(tables[tablesEnd - 2]) == 0xFF &&
      static_cast<unsigned char>(tables[tablesEnd - 1]) == 0xD9) {
    tablesEnd -= 2;
  }
  std::string merged;
  merged.reserve(tablesEnd + strip.size());
  merged.append(tables, 0, tablesEnd);
  merged.append(strip, 2, std::string::npos);
  return merged;
}

std::string deflate(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION) !=
      Z_OK) {
    throw RuntimeError(pdf_result::InvalidTiff, "Unable to compress a page");
  }
  out.resize(size);
  return out;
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

// Writes page `index`: its images, content stream and page object. Returns the page's number.
int writePage(PdfFileWriter& out, TiffReader& reader, int index, int pagesObject) {
  const TiffPage page = reader.page(index);
  const ImagePlan plan = planImage(page, reader.fileSize(), firstTwoBytes(reader, page));
  const double sx = 72.0 / (page.xDpi > 0 ? page.xDpi : kDefaultDpi);
  const double sy = 72.0 / (page.yDpi > 0 ? page.yDpi : kDefaultDpi);
  const double width = page.width * sx, height = page.height * sy;

  std::vector<TiffPiece> pieces;
  if (plan.source == PixelSource::Copy) {
    pieces = page.pieces;
  } else {
    pieces.push_back(TiffPiece{0, 0, 0, 0, page.width, page.height});
  }
  std::string xobjects, content;
  // Tiles at the right and bottom edges reach past the page: the page box clips them.
  if (pieces.size() > 1) content += "0 0 " + pdfNumber(width) + " " + pdfNumber(height) + " re W n\n";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TiffPiece& piece = pieces[i];
    const int image = out.reserve();
    const std::string dict = imageDictionary(plan, piece);
    if (plan.source != PixelSource::Copy) {
      const DecodedPixels pixels = plan.source == PixelSource::Rgb ? reader.decodeRgb(index) : reader.decodeSamples(index);
      out.stream(image, dict, deflate(pixels.bytes));
    } else if (plan.reverseBits || plan.jpegTables) {
      std::string data = readAt(reader.fd(), piece.offset, piece.length);
      if (plan.reverseBits) {
        const auto& table = bitReversal();
        for (char& byte : data) byte = static_cast<char>(table[static_cast<unsigned char>(byte)]);
      }
      if (plan.jpegTables) data = withJpegTables(page.jpegTables, data);
      out.stream(image, dict, data);
    } else {
      out.streamFromFile(image, dict, reader.fd(), piece.offset, piece.length);
    }
    const std::string name = "/Im" + std::to_string(i);
    xobjects += " " + name + " " + std::to_string(image) + " 0 R";
    const double y = height - (static_cast<double>(piece.y) + piece.height) * sy;
    content += "q " + pdfNumber(piece.width * sx) + " 0 0 " + pdfNumber(piece.height * sy) + " " +
               pdfNumber(piece.x * sx) + " " + pdfNumber(y) + " cm " + name + " Do Q\n";
  }
  const int contents = out.reserve();
  out.stream(contents, "", content);
  const int pageObject = out.reserve();
  out.object(pageObject, "<< /Type /Page /Parent " + std::to_string(pagesObject) + " 0 R /MediaBox [0 0 " +
                             pdfNumber(width) + " " + pdfNumber(height) + "] /Resources << /XObject <<" + xobjects +
                             " >> >> /Contents " + std::to_string(contents) + " 0 R >>");
  return pageObject;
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

void convertTiffToPdf(const std::string& tiffPath, const std::string& pdfPath) {
  TiffReader reader(tiffPath);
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
  std::string kids;
  for (int i = 0; i < reader.pageCount(); ++i) kids += std::to_string(writePage(out, reader, i, pages)) + " 0 R ";
  out.object(pages, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(reader.pageCount()) + " >>");
  out.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  out.finish(catalog);
  try {
    output->commit();
  } catch (const RuntimeError& error) {
    throw RuntimeError(pdf_result::OutputNotWritten, error.description());
  }
}

}  // namespace autotallix
