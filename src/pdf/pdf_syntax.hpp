// An object in PDF syntax, its indirect references written as the caller numbers them: for
// objects made in one qpdf document and written into another file (the header's fonts into a
// PDF being converted, the new objects of an update after the file's own).
#pragma once

#include <functional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace autotallix {

/// `object` in PDF syntax (a direct copy of it when it is indirect), each indirect object it
/// holds written as `referenceTo` gives it ("12 0 R").
std::string pdfSyntax(QPDFObjectHandle object, const std::function<std::string(QPDFObjectHandle)>& referenceTo);

/// Whether the dictionary `dict` holds `key`, whatever its value: qpdf's own `hasKey` reads the
/// object a value refers to and takes a null for no entry, and an object that was not read is one.
bool hasEntry(QPDFObjectHandle dict, const std::string& key);

}  // namespace autotallix
