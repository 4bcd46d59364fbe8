/*
 * Compresses a block of bytes in memory with zlib and wraps the result as a qpdf stream.
 */
#include "pdf/flate.hpp"

#include <qpdf/QPDF.hh>
#include <zlib.h>

#include "core/error.hpp"

namespace autotallix {

std::string flateEncode(std::string_view data, int level) {
  // The worst-case size, so one call is enough; compress2 then sets size to the bytes really
  // written.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                level) != Z_OK) {
    throw RuntimeError(err::PdfError, "Unable to compress a stream");
  }
  out.resize(size);
  return out;
}

QPDFObjectHandle newFlateStream(QPDF& pdf, std::string_view data, int level) {
  QPDFObjectHandle stream = pdf.newStream();
  // The bytes arrive already compressed, so the filter is only declared, with no decode
  // parameters.
  stream.replaceStreamData(flateEncode(data, level), QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
  return stream;
}

}  // namespace autotallix
