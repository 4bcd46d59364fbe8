/*
 * Copies a graph of qpdf objects with a work list instead of recursion. Writing one object's
 * syntax asks for the number of each reference in it, and an object met for the first time joins
 * the list.
 */
#include "pdf/copied_objects.hpp"

#include <qpdf/Buffer.hh>

#include <vector>

#include "pdf/pdf_file_writer.hpp"
#include "pdf/pdf_syntax.hpp"

namespace autotallix {

int writeCopiedObjects(PdfFileWriter& out, QPDFObjectHandle root, std::map<QPDFObjGen, int>& numbers) {
  std::vector<QPDFObjectHandle> waiting;
  const auto numberOf = [&](QPDFObjectHandle object) {
    const auto [at, added] = numbers.emplace(object.getObjGen(), 0);
    if (added) {
      // The number is reserved before the object is written, so objects that refer to each other
      // in a circle find it and the loop ends.
      at->second = out.reserve();
      waiting.push_back(object);
    }
    return at->second;
  };
  const auto referenceTo = [&](QPDFObjectHandle object) { return std::to_string(numberOf(object)) + " 0 R"; };
  const int first = numberOf(root);
  while (!waiting.empty()) {
    QPDFObjectHandle object = waiting.back();
    waiting.pop_back();
    const int number = numbers.at(object.getObjGen());
    if (object.isStream()) {
      // Changed on a copy, which leaves the source stream's dictionary whole. The data is copied
      // still encoded, so its filter entries stay.
      QPDFObjectHandle dict = object.getDict().shallowCopy();
      dict.removeKey("/Length");
      std::string inside = pdfSyntax(dict, referenceTo);
      inside = inside.substr(2, inside.size() - 4);  // without the brackets
      const std::shared_ptr<Buffer> data = object.getRawStreamData();
      out.stream(number, inside, std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
    } else {
      out.object(number, pdfSyntax(object, referenceTo));
    }
  }
  return first;
}


}  // namespace autotallix
