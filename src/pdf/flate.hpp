// Flate (zlib) compression of stream data.
#pragma once

#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/private_api.hpp"

class QPDF;

namespace autotallix {

/// The data compressed for a /FlateDecode stream. Raises a RuntimeError (err::PdfError).
std::string flateEncode(std::string_view data, int level = 6);

/// A new stream of `pdf` holding the data Flate-compressed.
AUTOTALLIX_PRIVATE_API QPDFObjectHandle newFlateStream(QPDF& pdf, std::string_view data, int level = 6);

}  // namespace autotallix
