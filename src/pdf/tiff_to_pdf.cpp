#include "pdf/tiff_to_pdf.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/replacement_file.hpp"

namespace autotallix {

namespace {

constexpr double kDefaultDpi = 72.0;

std::array<std::uint8_t, 256> bitReversal() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int reversed = 0;
    for (int b = 0; b < 8; ++b) reversed |= ((i >> b) & 1) << (7 - b);
    table[i] = static_cast<std::uint8_t>(reversed);
  }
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

std::uint16_t firstTwoBytes(const TiffReader& reader, const TiffPage& page) {
  if (page.pieces.empty() || page.pieces[0].length < 2 || page.pieces[0].offset + 2 > reader.fileSize()) return 0;
  unsigned char bytes[2] = {0, 0};
  if (::pread(reader.fd(), bytes, 2, static_cast<off_t>(page.pieces[0].offset)) != 2) return 0;
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Everything the stream writers share while the PDF is written.
struct Conversion {
  explicit Conversion(const std::string& tiffPath) : reader(tiffPath) {}
  TiffReader reader;
  std::string failure;  // set by a stream writer that failed, checked after the write
  int failureCode = pdf_result::InvalidTiff;
};

void writeCopiedPiece(Conversion& conversion, const TiffPage& page, const ImagePlan& plan, const TiffPiece& piece,
                      Pipeline* out) {
  std::string data = readAt(conversion.reader.fd(), piece.offset, piece.length);
  if (plan.reverseBits) {
    static const auto table = bitReversal();
    for (char& byte : data) byte = static_cast<char>(table[static_cast<unsigned char>(byte)]);
  }
  if (plan.jpegTables) data = withJpegTables(page.jpegTables, data);
  out->write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

void writeReencodedPage(Conversion& conversion, int index, const ImagePlan& plan, Pipeline* out) {
  const DecodedPixels pixels = plan.source == PixelSource::Rgb ? conversion.reader.decodeRgb(index)
                                                               : conversion.reader.decodeSamples(index);
  Pl_Flate flate("flate", out, Pl_Flate::a_deflate);
  flate.write(pixels.bytes.data(), pixels.bytes.size());
  flate.finish();
}

// The stream writer for one image: runs when the PDF writer reaches the stream. A failure is
// kept for the caller (the writer would otherwise only warn) and the stream left short.
std::function<void(Pipeline*)> imageWriter(const std::shared_ptr<Conversion>& conversion,
                                           const std::shared_ptr<const TiffPage>& page, const ImagePlan& plan,
                                           int index, std::size_t pieceIndex) {
  return [conversion, page, plan, index, pieceIndex](Pipeline* out) {
    try {
      if (plan.source == PixelSource::Copy) {
        writeCopiedPiece(*conversion, *page, plan, page->pieces[pieceIndex], out);
      } else {
        writeReencodedPage(*conversion, index, plan, out);
      }
    } catch (const RuntimeError& error) {
      if (conversion->failure.empty()) conversion->failure = error.description();
    } catch (const std::exception& error) {
      if (conversion->failure.empty()) conversion->failure = error.what();
    }
    out->finish();
  };
}

QPDFObjectHandle imageStream(QPDF& pdf, const ImagePlan& plan, const TiffPiece& piece) {
  QPDFObjectHandle image = pdf.newStream();
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(piece.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(piece.height));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse(plan.colorSpace));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(plan.bitsPerComponent));
  if (plan.invert) {
    std::string decode = "[";
    for (int c = 0; c < plan.components; ++c) decode += " 1 0";
    dict.replaceKey("/Decode", QPDFObjectHandle::parse(decode + " ]"));
  }
  return image;
}

// Adds page `index` of the TIFF to the PDF: its image streams (data to come) and its content.
void addPage(QPDF& pdf, const std::shared_ptr<Conversion>& conversion, int index, const ImagePlan& plan,
             const std::shared_ptr<const TiffPage>& page, bool& needs15) {
  const double xDpi = page->xDpi > 0 ? page->xDpi : kDefaultDpi;
  const double yDpi = page->yDpi > 0 ? page->yDpi : kDefaultDpi;
  const double sx = 72.0 / xDpi, sy = 72.0 / yDpi;
  const double width = page->width * sx, height = page->height * sy;
  if (plan.bitsPerComponent == 16) needs15 = true;

  std::vector<TiffPiece> pieces;
  if (plan.source == PixelSource::Copy) {
    pieces = page->pieces;
  } else {
    pieces.push_back(TiffPiece{0, 0, 0, 0, page->width, page->height});
  }
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  std::string content;
  if (pieces.size() > 1) content += "0 0 " + pdfNumber(width) + " " + pdfNumber(height) + " re W n\n";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TiffPiece& piece = pieces[i];
    QPDFObjectHandle image = imageStream(pdf, plan, piece);
    const std::string parms = decodeParms(plan, piece);
    image.replaceStreamData(imageWriter(conversion, page, plan, index, i), QPDFObjectHandle::newName(plan.filter),
                            parms.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(parms));
    const std::string name = "/Im" + std::to_string(i);
    xobjects.replaceKey(name, image);
    const double y = height - (static_cast<double>(piece.y) + piece.height) * sy;
    content += "q " + pdfNumber(piece.width * sx) + " 0 0 " + pdfNumber(piece.height * sy) + " " + pdfNumber(piece.x * sx) +
               " " + pdfNumber(y) + " cm " + name + " Do Q\n";
  }
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle pageDict = QPDFObjectHandle::newDictionary();
  pageDict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  pageDict.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + pdfNumber(width) + " " + pdfNumber(height) + "]"));
  pageDict.replaceKey("/Resources", resources);
  pageDict.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(pageDict), false);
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
  auto conversion = std::make_shared<Conversion>(tiffPath);
  QPDF pdf;
  pdf.emptyPDF();
  bool needs15 = false;
  for (int i = 0; i < conversion->reader.pageCount(); ++i) {
    auto page = std::make_shared<const TiffPage>(conversion->reader.page(i));
    const ImagePlan plan = planImage(*page, conversion->reader.fileSize(), firstTwoBytes(conversion->reader, *page));
    addPage(pdf, conversion, i, plan, page, needs15);
  }

  std::unique_ptr<ReplacementFile> output;
  try {
    output = std::make_unique<ReplacementFile>(pdfPath);
  } catch (const RuntimeError& error) {
    throw RuntimeError(pdf_result::OutputNotWritten, error.description());
  }
  try {
    QPDFWriter writer(pdf);
    writer.setOutputFile(pdfPath.c_str(), output->stream(), false);
    writer.setDecodeLevel(qpdf_dl_none);  // the image data stays exactly as given
    writer.setCompressStreams(false);
    if (needs15) writer.setMinimumPDFVersion("1.5");
    writer.write();
  } catch (const std::exception& error) {
    if (!conversion->failure.empty()) throw RuntimeError(conversion->failureCode, conversion->failure);
    throw RuntimeError(pdf_result::OutputNotWritten, "Unable to write \"" + pdfPath + "\": " + error.what());
  }
  if (!conversion->failure.empty()) throw RuntimeError(conversion->failureCode, conversion->failure);
  try {
    output->commit();
  } catch (const RuntimeError& error) {
    throw RuntimeError(pdf_result::OutputNotWritten, error.description());
  }
}

}  // namespace autotallix
