#include "pdf/pdf_syntax.hpp"

namespace autotallix {

namespace {

std::string syntaxOf(QPDFObjectHandle object, const std::function<std::string(QPDFObjectHandle)>& referenceTo) {
  if (object.isIndirect()) return referenceTo(object);
  if (object.isDictionary()) {
    std::string text = "<<";
    for (const std::string& key : object.getKeys()) {
      text += " " + QPDFObjectHandle::newName(key).unparse() + " " + syntaxOf(object.getKey(key), referenceTo);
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
