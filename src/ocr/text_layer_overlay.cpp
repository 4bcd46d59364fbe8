#include "ocr/text_layer_overlay.hpp"

#include <qpdf/QPDF.hh>

#include "ocr/text_layer.hpp"
#include "pdf/copied_objects.hpp"

namespace autotallix {

namespace {

constexpr const char* kFontName = "/ATxT0";

}  // namespace

bool TextLayerOverlay::writeShared(PdfFileWriter& out, std::size_t, std::string& fonts) {
  written_ = false;
  font_ = InvisibleFont{};
  for (const auto& [index, page] : pages_) {
    for (const RecognisedLine& line : page.lines) {
      for (const RecognisedWord& word : line.words) font_.encode(word.text);
    }
  }
  font_.encode(" ");
  QPDF source;
  source.emptyPDF();
  std::map<QPDFObjGen, int> numbers;
  fonts = std::string(" ") + kFontName + " " + std::to_string(writeCopiedObjects(out, font_.embed(source), numbers)) + " 0 R";
  written_ = true;
  return true;
}

std::string TextLayerOverlay::draw(std::size_t, std::size_t tiffPage, const PageLayout& layout) {
  const auto found = pages_.find(static_cast<int>(tiffPage));
  if (found == pages_.end() || found->second.lines.empty()) return {};
  const PageRecognition& page = found->second;
  // The image's unit square spans the stored image, which the layout's matrix puts on the page.
  QPDFMatrix pixelToStored(layout.imageWidth, 0, 0, layout.imageHeight, 0, 0);
  pixelToStored.concat(page.pixelToImage);
  const std::string place = layout.matrix.empty() ? std::string() : layout.matrix + "\n";
  return place + textLayerContent(page.lines, pixelToStored, font_, kFontName);
}

}  // namespace autotallix
