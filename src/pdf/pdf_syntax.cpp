#include "pdf/pdf_syntax.hpp"

#include <cstring>
#include <map>

namespace autotallix {

namespace {

// A name (its leading slash included) as a PDF file writes it: what is not a regular printable
// character as #xx.
void writeName(std::string& out, const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '/';
  for (std::size_t i = 1; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 33 || c > 126 || std::strchr("#()<>[]{}/%", c) != nullptr) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// `object` itself (not a reference to it) when `whole`, else as it stands where it is held.
void writeSyntax(std::string& out, QPDFObjectHandle object,
                 const std::function<std::string(QPDFObjectHandle)>& referenceTo, bool whole = false) {
  if (!whole && object.isIndirect()) {
    out += referenceTo(object);
  } else if (object.isDictionary()) {
    // The entries as they stand: asking whether a referenced value is null would have qpdf read
    // the object it refers to (a page's images, say).
    out += "<<";
    for (const auto& [key, value] : object.getDictAsMap()) {
      if (!value.isIndirect() && QPDFObjectHandle(value).isNull()) continue;
      out += ' ';
      writeName(out, key);
      out += ' ';
      writeSyntax(out, value, referenceTo);
    }
    out += " >>";
  } else if (object.isArray()) {
    out += '[';
    for (const QPDFObjectHandle& item : object.getArrayAsVector()) {
      out += ' ';
      writeSyntax(out, item, referenceTo);
    }
    out += " ]";
  } else {
    out += whole ? object.unparseResolved() : object.unparse();
  }
}

}  // namespace

std::string pdfSyntax(QPDFObjectHandle object, const std::function<std::string(QPDFObjectHandle)>& referenceTo) {
  std::string out;
  writeSyntax(out, object, referenceTo, true);
  return out;
}

bool hasEntry(QPDFObjectHandle dict, const std::string& key) {
  if (!dict.isDictionary()) return false;
  const std::map<std::string, QPDFObjectHandle> entries = dict.getDictAsMap();
  const auto at = entries.find(key);
  return at != entries.end() && (at->second.isIndirect() || !QPDFObjectHandle(at->second).isNull());
}

}  // namespace autotallix
