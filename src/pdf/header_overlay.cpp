/*
 * Prepares the header's fonts in a scratch PDF, copies them into the file being written, then
 * supplies each page's line. `writeShared` has to succeed before `draw`, which uses the drawing
 * and font names it leaves behind.
 */
#include "pdf/header_overlay.hpp"

#include <vector>

#include "pdf/copied_objects.hpp"
#include "pdf/header_drawing.hpp"

namespace autotallix {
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
    // Skipped faces leave gaps in the names: with faces 0 and 2 in use, they are /ATxH0 and
    // /ATxH2.
    if (!faces[f].isInitialized()) continue;
    const std::string name = "/ATxH" + std::to_string(f);
    names_[static_cast<int>(f)] = name;
    fonts += " " + name + " " + std::to_string(writeCopiedObjects(out, faces[f], numbers)) + " 0 R";
  }
  return true;
}

// Passes 0, 0 because the page's visible box is taken to start at the origin.
std::string HeaderOverlay::draw(std::size_t index, std::size_t, const PageLayout&) { return drawing_->draw(index, 0, 0, names_); }

}  // namespace autotallix
