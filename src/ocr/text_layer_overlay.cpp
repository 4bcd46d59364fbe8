#include "ocr/text_layer_overlay.hpp"

#include <qpdf/QPDF.hh>

#include "ocr/text_layer.hpp"
#include "pdf/copied_objects.hpp"

namespace autotallix {

namespace {

constexpr const char* kFontName = "/ATxT0";

PdfMatrix asPdfMatrix(const QPDFMatrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

}  // namespace

bool TextLayerOverlay::writeShared(PdfFileWriter& out, std::size_t, std::string& fonts) {
  written_ = false;
  font_ = InvisibleFont{};
  fonts.clear();
  bool words = false;
  for (const auto& [index, page] : pages_) {
    for (const RecognisedLine& line : page.lines) {
      for (const RecognisedWord& word : line.words) font_.encode(word.text);
      words = words || !line.words.empty();
    }
  }
  // Pages that are only shown upright or straight need no font.
  if (words) {
    font_.encode(" ");
    QPDF source;
    source.emptyPDF();
    std::map<QPDFObjGen, int> numbers;
    fonts = std::string(" ") + kFontName + " " + std::to_string(writeCopiedObjects(out, font_.embed(source), numbers)) +
            " 0 R";
  }
  written_ = true;
  return true;
}

UprightPlacement TextLayerOverlay::placement(std::size_t tiffPage, const PageLayout& layout) {
  const auto found = pages_.find(static_cast<int>(tiffPage));
  if ((!turn_ && !straighten_) || found == pages_.end()) return {};
  const PageRecognition& page = found->second;
  // The turned page's pixels onto the stored image, which the layout's matrix puts on the page.
  const PdfMatrix storedToPage = composed(layout.storedToPage, {layout.imageWidth, 0, 0, layout.imageHeight, 0, 0});
  return placementFound(composed(storedToPage, asPdfMatrix(page.turnedToImage)), page.orientationFound,
                        page.skewDegrees, turn_, straighten_, 0, 0, 0, layout.width, layout.height);
}

std::string TextLayerOverlay::draw(std::size_t, std::size_t tiffPage, const PageLayout& layout) {
  const auto found = pages_.find(static_cast<int>(tiffPage));
  if (found == pages_.end() || found->second.lines.empty()) return {};
  const PageRecognition& page = found->second;
  // The image's unit square spans the stored image, which the layout's matrix puts on the page,
  // and the straightening of the page's own drawing turns it there: the words go with it.
  QPDFMatrix pixelToStored(layout.imageWidth, 0, 0, layout.imageHeight, 0, 0);
  pixelToStored.concat(page.pixelToImage);
  const UprightPlacement shown = placement(tiffPage, layout);
  std::string place = shown.straightens() ? matrixOperator(shown.matrix) : std::string();
  if (!layout.matrix.empty()) place += layout.matrix + "\n";
  return place + textLayerContent(page.lines, pixelToStored, font_, kFontName);
}

}  // namespace autotallix
