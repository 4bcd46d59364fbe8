// Objects made with qpdf written into a PDF that the conversion writes front to back: the
// fonts of what it draws over its pages.
#pragma once

#include <map>

#include <qpdf/QPDFObjectHandle.hh>

namespace autotallix {

class PdfFileWriter;

/// Writes `root` and every indirect object it reaches into `out`, once each (`numbers` maps
/// those already written to their numbers in `out`); returns the number `root` got.
int writeCopiedObjects(PdfFileWriter& out, QPDFObjectHandle root, std::map<QPDFObjGen, int>& numbers);

}  // namespace autotallix
