// Flate (zlib) compression of stream data.
#pragma once

#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace autotallix {

/// The data compressed for a /FlateDecode stream. Raises a RuntimeError (err::PdfError).
std::string flateEncode(std::string_view data, int level = 6);

/// A new stream of `pdf` holding the data Flate-compressed.
QPDFObjectHandle newFlateStream(QPDF& pdf, std::string_view data, int level = 6);

}  // namespace autotallix
