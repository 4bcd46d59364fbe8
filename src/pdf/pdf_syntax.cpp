#include "pdf/pdf_syntax.hpp"

namespace autotallix {

namespace {

std::string syntaxOf(QPDFObjectHandle object, const std::function<std::string(QPDFObjectHandle)>& referenceTo) {
  if (object.isIndirect()) return referenceTo(object);
  if (object.isDictionary()) {
    // The entries as they stand: asking whether a referenced value is null would have qpdf read
    // the object it refers to (a page's images, say).
    std::string text = "<<";
    for (auto [key, value] : object.getDictAsMap()) {
      if (!value.isIndirect() && value.isNull()) continue;
      text += " " + QPDFObjectHandle::newName(key).unparse() + " " + syntaxOf(value, referenceTo);
    }
    return text + " >>";
  }
  if (object.isArray()) {
    std::string text = "[";
    for (const QPDFObjectHandle& item : object.getArrayAsVector()) text += " " + syntaxOf(item, referenceTo);
    return text + " ]";
  }
  return object.unparse();
}

}  // namespace

std::string pdfSyntax(QPDFObjectHandle object, const std::function<std::string(QPDFObjectHandle)>& referenceTo) {
  return syntaxOf(object.isIndirect() ? object.shallowCopy() : object, referenceTo);
}

}  // namespace autotallix
