#include "pdf/header_overlay.hpp"

#include <qpdf/Buffer.hh>

#include <functional>
#include <vector>

#include "pdf/header_drawing.hpp"
#include "pdf/pdf_file_writer.hpp"
#include "pdf/pdf_syntax.hpp"

namespace autotallix {
namespace {

// Writes `root` and every indirect object it reaches into `out`, once each (`numbers` maps
// those already written); returns the number `root` got.
int writeObjects(PdfFileWriter& out, QPDFObjectHandle root, std::map<QPDFObjGen, int>& numbers) {
  std::vector<QPDFObjectHandle> waiting;
  const auto numberOf = [&](QPDFObjectHandle object) {
    const auto [at, added] = numbers.emplace(object.getObjGen(), 0);
    if (added) {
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

}  // namespace

HeaderOverlay::HeaderOverlay(const HeaderSettings& settings, FontCatalog& fonts) : settings_(settings), fonts_(fonts) {}

HeaderOverlay::~HeaderOverlay() = default;

bool HeaderOverlay::writeShared(PdfFileWriter& out, std::size_t /*pageCount*/, std::string& fonts) {
  try {
    fontSource_.emptyPDF();
    drawing_ = std::make_unique<HeaderDrawing>(settings_, fonts_, fontSource_);
  } catch (const std::exception& error) {
    // Without a font the pages are written all the same; the header is left undone.
    failure_ = error.what();
    drawing_.reset();
    return false;
  }
  missing_ = drawing_->missingCharacters();
  const std::vector<QPDFObjectHandle>& faces = drawing_->fonts();
  std::map<QPDFObjGen, int> numbers;
  fonts.clear();
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (!faces[f].isInitialized()) continue;
    const std::string name = "/ATxH" + std::to_string(f);
    names_[static_cast<int>(f)] = name;
    fonts += " " + name + " " + std::to_string(writeObjects(out, faces[f], numbers)) + " 0 R";
  }
  return true;
}

std::string HeaderOverlay::draw(std::size_t index) { return drawing_->draw(index, 0, 0, names_); }

}  // namespace autotallix
