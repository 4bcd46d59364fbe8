// The text layer in the conversion's own pass: the words recognised on each TIFF page drawn
// invisibly over the page the conversion makes of it, where its image shows them.
//
// The pages are recognised before the conversion starts (while they are scanned), so every
// character the layer needs is known when the shared font is written, once, before the first
// page. The words of a page are keyed by its TIFF page: a page that the conversion leaves out
// takes its words with it and shifts none onto another page.
#pragma once

#include <map>
#include <string>

#include "ocr/invisible_font.hpp"
#include "ocr/text_layer_module.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace autotallix {

class TextLayerOverlay final : public PageOverlay {
 public:
  /// The pages' recognition, by TIFF page; pages without words are drawn nothing.
  explicit TextLayerOverlay(std::map<int, PageRecognition> pages) : pages_(std::move(pages)) {}

  bool writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) override;
  std::string draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) override;

  /// Whether a conversion wrote the layer's font: its pages then carry their words.
  bool written() const noexcept { return written_; }

 private:
  std::map<int, PageRecognition> pages_;
  InvisibleFont font_;
  bool written_ = false;
};

}  // namespace autotallix
