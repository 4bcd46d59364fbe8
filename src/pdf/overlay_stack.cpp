/*
 * Runs several page overlays as one. writeShared decides which of them take part and joins their
 * font entries; placement and draw then go through that list alone, so before writeShared they
 * give a default placement and empty text.
 */
#include "pdf/overlay_stack.hpp"

namespace autotallix {

bool OverlayStack::writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) {
  drawing_.clear();
  fonts.clear();
  for (PageOverlay* overlay : overlays_) {
    std::string own;
    if (!overlay->writeShared(out, pageCount, own)) continue;
    drawing_.push_back(overlay);
    fonts += own;
  }
  return !drawing_.empty();
}

UprightPlacement OverlayStack::placement(std::size_t tiffPage, const PageLayout& layout) {
  for (PageOverlay* overlay : drawing_) {
    const UprightPlacement shown = overlay->placement(tiffPage, layout);
    if (shown.rotate != 0 || shown.straightens()) return shown;
  }
  return {};
}

std::string OverlayStack::draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) {
  std::string drawn;
  // The newlines keep q and Q apart from the overlay's own operators, however its text ends.
  for (PageOverlay* overlay : drawing_) drawn += "q\n" + overlay->draw(index, tiffPage, layout) + "\nQ\n";
  return drawn;
}

}  // namespace autotallix
