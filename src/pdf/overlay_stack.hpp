// Two drawings over every page in the conversion's one pass: the header stamp and the text
// layer of a job that asks for both.
#pragma once

#include <string>
#include <vector>

#include "core/private_api.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace autotallix {

class AUTOTALLIX_PRIVATE_API OverlayStack final : public PageOverlay {
 public:
  /// Draws each of `overlays` (not null; they outlive the stack) in its own q ... Q, in order.
  explicit OverlayStack(std::vector<PageOverlay*> overlays) : overlays_(std::move(overlays)) {}

  /// True when one of them can draw: those that cannot are left out.
  bool writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) override;
  /// The first placement of those that draw that shows the page otherwise than as it lies.
  UprightPlacement placement(std::size_t tiffPage, const PageLayout& layout) override;
  std::string draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) override;

 private:
  std::vector<PageOverlay*> overlays_;
  std::vector<PageOverlay*> drawing_;
};

}  // namespace autotallix
